#pragma once

// Reading many small records of a file, each where a directory says it is.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "nkupdate/error.h"

namespace nkupdate::archive {

// Reads the file through a window that one positioned read fills, so that records lying close
// together cost one system call rather than one each; never moves the descriptor's offset, so
// other threads may read the same descriptor meanwhile. Holds at most max(`step`, the longest
// request) bytes.
class FileWindow {
 public:
  FileWindow(int fd, std::size_t step) : fd_(fd), step_(step) {}

  // The `length` bytes at `offset`, valid until the next call; shorter when the file ends first.
  // The system's error when reading fails.
  Result<std::string_view> at(std::uint64_t offset, std::size_t length);

 private:
  int fd_;
  std::size_t step_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace nkupdate::archive
