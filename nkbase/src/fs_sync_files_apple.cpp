#include <fcntl.h>
#include <unistd.h>

#include "fs_fault_point.h"
#include "nkbase/fs.h"

namespace nkbase::fs {

// fsync hands each file's data to the drive; F_FULLFSYNC then makes the drive write out its
// whole cache, these files' data with it, so one is enough for all of them.
Result<void> full_sync_files(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    auto file = NK_TRY(Fd::open(path, O_RDONLY));
    if (fault_point::checked([&] { return ::fsync(file.get()); }) != 0) return fail(last_error());
  }
  if (paths.empty()) return {};
  auto last = NK_TRY(Fd::open(paths.back(), O_RDONLY));
  return full_sync(last.get());
}

}  // namespace nkbase::fs
