#include <fcntl.h>
#include <unistd.h>

#include "fs_fault_point.h"
#include "nkbase/fs.h"

namespace nkbase::fs {

// syncfs returns once everything written to the file system is on stable storage, and (since
// Linux 5.8) reports a write-back error of any of its files.
Result<void> full_sync_files(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  auto any = NK_TRY(Fd::open(paths.front(), O_RDONLY));
  if (fault_point::checked([&] { return ::syncfs(any.get()); }) != 0) return fail(last_error());
  return {};
}

}  // namespace nkbase::fs
