#pragma once

// Files of a release directory: whatever web server or upload tool reads them must never see
// one half written.

#include <string>
#include <string_view>

#include "nkupdate/error.h"

namespace nkrelease {

// A file prepared beside its final place under a hidden temporary name, and removed when
// dropped unless it was placed.
class PendingFile {
 public:
  // ".<target's name>.<six random letters or digits>" in the target's directory; not created.
  static PendingFile beside(const std::string& target);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  const std::string& path() const { return path_; }

  // Sets mode 0644 (a web server running as another user must read it), flushes the file,
  // renames it over the target and flushes the directory. Fails with the system's error naming
  // the file; the pending file is then still removed when dropped.
  nkupdate::Result<void> place();

 private:
  PendingFile(std::string path, std::string target)
      : path_(std::move(path)), target_(std::move(target)) {}
  std::string path_;
  std::string target_;
};

// Replaces `target` whole with `bytes` through a PendingFile, creating its directory when
// missing. Fails with the system's error naming the file.
nkupdate::Result<void> write_served_file(const std::string& target, std::string_view bytes);

}  // namespace nkrelease
