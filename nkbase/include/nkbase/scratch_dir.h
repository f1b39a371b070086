#pragma once

#include <string>

#include "nkbase/error.h"

namespace nkbase {

// A private directory, removed with everything in it when dropped.
class ScratchDir {
 public:
  // A new directory "<prefix>-XXXXXX" (mode 0700) under TMPDIR, else /tmp. Fails with the
  // system's error naming the directory it tried to create.
  static Result<ScratchDir> create(const std::string& prefix);

  ScratchDir(ScratchDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ScratchDir& operator=(ScratchDir&&) = delete;
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();

  const std::string& path() const { return path_; }
  std::string join(const std::string& name) const { return path_ + "/" + name; }

 private:
  explicit ScratchDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace nkbase
