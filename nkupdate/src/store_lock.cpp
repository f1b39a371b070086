#include <fcntl.h>

#include "nkbase/fs.h"
#include "nkbase/paths.h"
#include "nkupdate/store.h"

namespace nkupdate::store {

Result<LockHandle> lock(const std::string& path) {
  auto parent = nkbase::paths::parent(path);
  if (!parent) return fail("missing lock parent");
  NK_TRY(nkbase::fs::create_directories(*parent));
  NK_TRY(nkbase::fs::set_mode(*parent, 0700));
  // Only locked, never read: O_NONBLOCK keeps the open of a FIFO left in its place from waiting.
  auto file = NK_TRY(nkbase::fs::Fd::open(path, O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY, 0666));
  if (auto locked = nkbase::fs::try_lock(file.get()); !locked)
    return fail(Error::wrap("另一个实例正在运行或处理更新", locked.error()));
  return LockHandle(std::move(file));
}

}  // namespace nkupdate::store
