#include <unistd.h>

#include "nkbase/fs.h"

namespace nkupdate::fs {

// Systems without F_FULLFSYNC: fsync is their full flush.
Result<void> full_sync(int fd) {
  if (retry_eintr([&] { return ::fsync(fd); }) == 0) return {};
  return fail(last_error());
}

}  // namespace nkupdate::fs
