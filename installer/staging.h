#pragma once

#include <string>

#include "nkupdate/error.h"

namespace installer {

// The run's private directory inside the installation directory. Dropping it removes it with
// everything in it, in a second pass when the first fails; a failed removal is ignored.
class StagingDirectory {
 public:
  // Creates ".nkdesk-install-" + 6 random letters and digits in `parent`, drawing a new name
  // while the name is taken.
  static nkupdate::Result<StagingDirectory> create(const std::string& parent);

  StagingDirectory(StagingDirectory&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  StagingDirectory& operator=(StagingDirectory&&) = delete;
  StagingDirectory(const StagingDirectory&) = delete;
  StagingDirectory& operator=(const StagingDirectory&) = delete;
  ~StagingDirectory();

  const std::string& path() const { return path_; }
  // Leaves the directory on disk when dropped.
  void keep() { path_.clear(); }
  std::string join(const std::string& name) const { return path_ + "/" + name; }

 private:
  explicit StagingDirectory(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace installer
