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

}  // namespace

Result<void> write_content(Contents& contents, const EntryInfo& info, int out,
                           std::span<std::byte> buffer, std::uint64_t limit,
                           const nkbase::fs::SyncGroup& sync) {
  auto entry = NK_TRY(contents.open(info));
  std::uint64_t written = 0;
  std::uint64_t written_back = 0;
  while (written < limit) {
    if (nkbase::stop::requested()) return fail(nkbase::stop::stopped());
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - written));
    const std::size_t n = NK_TRY(entry.read(buffer.first(want)));
    if (n == 0) break;
    NK_TRY(nkbase::fs::write_all(out, buffer.first(n)));
    written += n;
    if (written - written_back >= kWritebackStep) {
      // The flush at the end still reports any write failure.
      (void)nkbase::fs::start_writeback(out, written_back, written - written_back);
      written_back = written;
    }
  }
  if (written != info.declared_size) return fail("解压长度不一致");
  if (written >= kEarlyWritebackFrom && written > written_back)
    (void)nkbase::fs::start_writeback(out, written_back, written - written_back);
  return sync.add(out);
}

}  // namespace nkupdate::archive
