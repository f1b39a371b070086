#include "nkbase/scratch_dir.h"

#include <stdlib.h>

#include <cstdlib>

#include "nkbase/fs.h"

namespace nkbase {

Result<ScratchDir> ScratchDir::create(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return fail(Error::wrap(pattern, fs::last_error()));
  return ScratchDir(std::move(pattern));
}

ScratchDir::~ScratchDir() {
  if (!path_.empty()) (void)fs::remove_tree(path_);
}

}  // namespace nkbase
