#pragma once

// The temporary file behind whole-file replacement: ".tmp" plus six random letters or digits in
// a given directory, created exclusively with mode 0600 and removed unless persisted.

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "nkbase/fs.h"
#include "nkupdate/error.h"

namespace nkupdate::store {

class TempFile {
 public:
  // Six random characters from A-Z, a-z and 0-9.
  static std::string random_suffix();

  // Creates the file in `dir`, drawing a fresh suffix from `next_suffix` whenever the name is
  // taken, at most 65,536 times; then fails with "too many temporary files exist". Any other
  // failure is the system's error naming the path.
  static Result<TempFile> create(const std::string& dir,
                                 const std::function<std::string()>& next_suffix = random_suffix);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::string& path() const { return path_; }

  // Writes all of `data`; the system's error naming the path on failure.
  Result<void> write(std::span<const std::byte> data);

  // Flushes the file to stable storage; the system's error naming the path on failure.
  Result<void> sync();

  // Renames the file over `target` and closes it; from then on it is no longer removed. On
  // failure the file stays owned and is removed when dropped.
  Result<void> persist(const std::string& target);

 private:
  TempFile(nkbase::fs::Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  nkbase::fs::Fd fd_;
  std::string path_;
  bool persisted_ = false;
};

}  // namespace nkupdate::store
