#pragma once

#include <optional>
#include <string>

#include "nkbase/scratch_dir.h"

namespace nktest {

// A fresh directory under the system's temporary directory, removed with its contents when
// dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return dir_->path(); }
  std::string join(const std::string& name) const { return dir_->join(name); }

 private:
  std::optional<nkbase::ScratchDir> dir_;
};

// Writes `content` to `path`, replacing it, with `mode`.
void write_file(const std::string& path, const std::string& content, unsigned mode = 0644);
std::string read_file(const std::string& path);

// Writes a shell script to `path` with mode 0755: a fake tool for the code under test.
void write_script(const std::string& path, const std::string& body);

}  // namespace nktest
