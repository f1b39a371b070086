#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "fs_fault_point.h"
#include "nkbase/fs.h"

namespace nkbase::fs {
namespace {

// Between early flushes. Measured on 256 MiB in 2,000 files and 76 MiB in 19,000, two workers
// (medians of three): the unpack took 0.48 and 0.73 s with no early flush, 0.41 and 0.63 s with
// one every 32 MiB; steps of 8, 16 and 64 MiB did as well, within the noise.
constexpr std::uint64_t kEarlyFlushStep = 32 * 1024 * 1024;

}  // namespace

// A flush started before the last file is written, on a descriptor of its own: syncfs reports
// a write-back error once per open file, and the group's own descriptor must still report it
// in flush(). Its calls bypass the fault seam: nothing depends on their outcome.
struct SyncGroup::Early {
  Fd directory;
  // The total when the last early flush started.
  std::uint64_t flushed_at = 0;
  std::atomic<bool> running{false};
  std::thread thread;

  ~Early() { wait(); }

  void wait() noexcept {
    if (thread.joinable()) thread.join();
  }

  void start(std::uint64_t total) noexcept {
    wait();
    flushed_at = total;
    running.store(true, std::memory_order_relaxed);
    try {
      thread = std::thread([this] {
        (void)::syncfs(directory.get());
        running.store(false, std::memory_order_release);
      });
    } catch (...) {
      // No thread to spare: the flush at the end does it all.
      running.store(false, std::memory_order_relaxed);
    }
  }
};

SyncGroup::SyncGroup(Fd directory, std::unique_ptr<Early> early)
    : directory_(std::move(directory)), early_(std::move(early)) {}
SyncGroup::SyncGroup(SyncGroup&&) noexcept = default;
SyncGroup& SyncGroup::operator=(SyncGroup&&) noexcept = default;
SyncGroup::~SyncGroup() = default;

Result<SyncGroup> SyncGroup::open(const std::string& directory) {
  Fd group = NK_TRY(Fd::open(directory, O_RDONLY | O_DIRECTORY));
  std::unique_ptr<Early> early(new (std::nothrow) Early);
  if (early)
    early->directory.reset(
        retry_eintr([&] { return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (early && !early->directory) early.reset();
  return SyncGroup(std::move(group), std::move(early));
}

// syncfs flushes the whole file system; nothing to do per file.
Result<void> SyncGroup::add(int) const { return {}; }

void SyncGroup::written_so_far(std::uint64_t total) noexcept {
  // One at a time: a flush still running has the newer pages to write next anyway.
  if (early_ && total - early_->flushed_at >= kEarlyFlushStep &&
      !early_->running.load(std::memory_order_acquire))
    early_->start(total);
}

// syncfs returns once everything written to the file system is on stable storage, and (since
// Linux 5.8) reports a write-back error of any of its files that happened since the descriptor
// was opened.
Result<void> SyncGroup::flush() const {
  if (early_) early_->wait();
  if (fault_point::checked([&] { return ::syncfs(directory_.get()); }) != 0)
    return fail(last_error());
  return {};
}

}  // namespace nkbase::fs
