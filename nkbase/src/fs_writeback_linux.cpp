#include <fcntl.h>

#include <cerrno>

#include "fs_fault_point.h"
#include "nkbase/fs.h"

namespace nkbase::fs {

Result<void> start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
  if (fault_point::checked([&] {
        return ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                                 SYNC_FILE_RANGE_WRITE);
      }) == 0)
    return {};
  // File systems and files that cannot start write-back early leave it all to the full flush.
  if (errno == EINVAL || errno == ESPIPE || errno == ENOSYS || errno == EOPNOTSUPP) return {};
  return fail(last_error());
}

}  // namespace nkbase::fs
