#include <fcntl.h>
#include <unistd.h>

#include "fs_fault_point.h"
#include "nkbase/fs.h"

namespace nkbase::fs {

// Each file is flushed as it is added: nothing is left to start early.
struct SyncGroup::Early {};

SyncGroup::SyncGroup(Fd directory, std::unique_ptr<Early> early)
    : directory_(std::move(directory)), early_(std::move(early)) {}
SyncGroup::SyncGroup(SyncGroup&&) noexcept = default;
SyncGroup& SyncGroup::operator=(SyncGroup&&) noexcept = default;
SyncGroup::~SyncGroup() = default;

Result<SyncGroup> SyncGroup::open(const std::string& directory) {
  return SyncGroup(NK_TRY(Fd::open(directory, O_RDONLY | O_DIRECTORY)), nullptr);
}

void SyncGroup::written_so_far(std::uint64_t) noexcept {}

// fsync hands the file's data to the drive without waiting for its cache.
Result<void> SyncGroup::add(int fd) const {
  if (fault_point::checked([&] { return ::fsync(fd); }) != 0) return fail(last_error());
  return {};
}

// F_FULLFSYNC makes the drive write out its whole cache, the added files' data with it.
Result<void> SyncGroup::flush() const { return full_sync(directory_.get()); }

}  // namespace nkbase::fs
