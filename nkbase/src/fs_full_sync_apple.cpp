#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "fs_fault_point.h"
#include "nkbase/fs.h"

namespace nkbase::fs {

// fsync on macOS leaves the data in the drive's cache; only F_FULLFSYNC reaches the medium.
Result<void> full_sync(int fd) {
  if (fault_point::checked([&] { return ::fcntl(fd, F_FULLFSYNC); }) == 0) return {};
  // File systems without the full flush refuse it (SMB and NTFS with ENOTSUP, WebDAV with
  // EINVAL, ZFS with ENOTTY); fsync is then the most they can do.
  if (errno != ENOTSUP && errno != ENOTTY && errno != EINVAL) return fail(last_error());
  if (fault_point::checked([&] { return ::fsync(fd); }) == 0) return {};
  return fail(last_error());
}

}  // namespace nkbase::fs
