#include <fcntl.h>

#include "nkbase/fs.h"
#include "nkupdate/store.h"

namespace nkupdate::store {

Result<void> sync_dir(const std::string& path) {
  auto dir = NK_TRY(nkbase::fs::Fd::open(path, O_RDONLY));
  return nkbase::fs::full_sync(dir.get());
}

}  // namespace nkupdate::store
