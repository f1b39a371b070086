#include <fcntl.h>

#include "nkbase/fs.h"

namespace nkupdate::fs {

// fsync on macOS leaves the data in the drive's cache; only F_FULLFSYNC reaches the medium.
Result<void> full_sync(int fd) {
  if (retry_eintr([&] { return ::fcntl(fd, F_FULLFSYNC); }) == 0) return {};
  return fail(last_error());
}

}  // namespace nkupdate::fs
