#pragma once

#include <string>

#include "nkupdate/error.h"

namespace nkrelease {

// A private directory under TMPDIR (else /tmp) for unpacking and downloading during a check;
// removed with everything in it when dropped.
class ScratchDir {
 public:
  // Fails with the system's error naming the directory it tried to create.
  static nkupdate::Result<ScratchDir> create();

  ScratchDir(ScratchDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ScratchDir& operator=(ScratchDir&&) = delete;
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();

  std::string join(const std::string& name) const { return path_ + "/" + name; }

 private:
  explicit ScratchDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace nkrelease
