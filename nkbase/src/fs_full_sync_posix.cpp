#include <unistd.h>

#include "fs_fault_point.h"
#include "nkbase/fs.h"

namespace nkbase::fs {

// Systems without F_FULLFSYNC: fsync is their full flush.
Result<void> full_sync(int fd) {
  if (fault_point::checked([&] { return ::fsync(fd); }) == 0) return {};
  return fail(last_error());
}

}  // namespace nkbase::fs
