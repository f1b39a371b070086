#include <fcntl.h>

#include "nkbase/fs.h"
#include "nkupdate/store.h"

namespace nkupdate::store {

Result<void> sync_dir(const std::string& path) {
  // O_DIRECTORY: a FIFO in a directory's place is refused instead of waited for.
  auto dir = NK_TRY(nkbase::fs::Fd::open(path, O_RDONLY | O_DIRECTORY));
  return nkbase::fs::full_sync(dir.get());
}

}  // namespace nkupdate::store
