#include "nkrelease/scratch_dir.h"

#include <stdlib.h>

#include <cstdlib>

#include "nkbase/fs.h"

namespace nkrelease {

nkupdate::Result<ScratchDir> ScratchDir::create() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/nkrelease-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    return nkupdate::fail(nkupdate::Error::wrap(pattern, nkbase::fs::last_error()));
  return ScratchDir(std::move(pattern));
}

ScratchDir::~ScratchDir() {
  if (!path_.empty()) (void)nkbase::fs::remove_tree(path_);
}

}  // namespace nkrelease
