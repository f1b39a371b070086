#include <fcntl.h>
#include <unistd.h>

#include "fs_fault_point.h"
#include "nkbase/fs.h"

namespace nkbase::fs {

Result<SyncGroup> SyncGroup::open(const std::string& directory) {
  return SyncGroup(NK_TRY(Fd::open(directory, O_RDONLY | O_DIRECTORY)));
}

// syncfs flushes the whole file system; nothing to do per file.
Result<void> SyncGroup::add(int) const { return {}; }

// syncfs returns once everything written to the file system is on stable storage, and (since
// Linux 5.8) reports a write-back error of any of its files that happened since the descriptor
// was opened.
Result<void> SyncGroup::flush() const {
  if (fault_point::checked([&] { return ::syncfs(directory_.get()); }) != 0)
    return fail(last_error());
  return {};
}

}  // namespace nkbase::fs
