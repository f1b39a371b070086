#include "archive_write.h"

#include <algorithm>

#include "nkbase/stop.h"

namespace nkupdate::archive {
namespace {

// Starting write-back costs a call that waits for the file system to submit the pages, about
// as long for 4 KiB as for a megabyte: below this size a file's pages are left to the flush at
// the end. Larger files go out in steps while later ones are inflated.
constexpr std::uint64_t kEarlyWritebackFrom = 256 * 1024;
constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;

// True when the entry was written whole, false when it stopped before its outcome was known.
Result<bool> copy_content(WriteRun& run, ContentReader& reader, std::span<std::byte> buffer,
                          const FileJob& job) {
  const std::uint64_t declared = job.info.declared_size;
  const int out = job.out.get();
  reader.start(run.package_fd, job.info.content);
  std::uint64_t taken = 0;
  std::uint64_t written_back = 0;
  while (taken < run.limit) {
    if (nkbase::stop::requested() || run.failures.lowest() < job.index) return false;
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), run.limit - taken));
    const std::size_t n = NK_TRY(reader.read(buffer.first(want)));
    if (n == 0) break;
    if (taken < declared && !run.failures.any()) {
      const auto keep = static_cast<std::size_t>(std::min<std::uint64_t>(n, declared - taken));
      NK_TRY(nkbase::fs::write_all(out, buffer.first(keep)));
      const std::uint64_t written = taken + keep;
      if (written - written_back >= kWritebackStep) {
        // The flush at the end still reports any write failure.
        (void)nkbase::fs::start_writeback(out, written_back, written - written_back);
        written_back = written;
      }
    }
    taken += n;
  }
  if (taken != declared) return fail("解压长度不一致");
  // Another entry failed meanwhile: nothing of this one stays.
  if (run.failures.any()) return false;
  if (taken >= kEarlyWritebackFrom && taken > written_back)
    (void)nkbase::fs::start_writeback(out, written_back, taken - written_back);
  // Beside the write, on this thread: on macOS an fsync per file, before the one full flush.
  NK_TRY(run.sync.add(out));
  // Exactly this mode, whatever the umask took away at creation.
  NK_TRY(nkbase::fs::set_mode(out, job.mode));
  return true;
}

}  // namespace

void write_entry(WriteRun& run, std::size_t slot, ContentReader& reader,
                 std::span<std::byte> buffer, FileJob& job) noexcept {
  try {
    auto written = copy_content(run, reader, buffer, job);
    if (!written) return run.failures.record(slot, job.index, std::move(written.error()));
    if (*written) {
      run.bytes_done += job.info.declared_size;
      ++run.files_done;
    }
  } catch (...) {
    run.failures.record_thrown(slot, job.index);
  }
}

}  // namespace nkupdate::archive
