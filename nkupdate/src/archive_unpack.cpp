#include "nkupdate/archive.h"

#include <fcntl.h>

#include <array>
#include <cstddef>
#include <limits>
#include <unordered_set>
#include <vector>

#include "archive_entries.h"
#include "archive_paths.h"
#include "nkbase/fs.h"
#include "nkbase/paths.h"
#include "nkupdate/store.h"

namespace nkupdate::archive {
namespace {

constexpr std::size_t kMaxEntries = 20'000;
constexpr std::size_t kCopyBuffer = 8 * 1024;

// Copies at most `limit` bytes of the entry into `out`; returns how many were written.
Result<std::uint64_t> copy_content(Entry& entry, int out, std::uint64_t limit) {
  std::array<std::byte, kCopyBuffer> buffer;
  std::uint64_t written = 0;
  while (written < limit) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - written));
    std::size_t n = NK_TRY(entry.read(std::span(buffer).first(want)));
    if (n == 0) break;
    NK_TRY(nkbase::fs::write_all(out, std::span(buffer).first(n)));
    written += n;
  }
  return written;
}

Result<void> write_file(Entry& entry, const std::string& target, std::uint32_t mode,
                        std::uint64_t unpacked_size) {
  NK_TRY(nkbase::fs::create_directories(nkbase::paths::parent(target).value_or("")));
  auto out = NK_TRY(nkbase::fs::Fd::open(target, O_WRONLY | O_CREAT | O_TRUNC, 0666));
  const std::uint64_t limit = unpacked_size == std::numeric_limits<std::uint64_t>::max()
                                  ? unpacked_size
                                  : unpacked_size + 1;
  std::uint64_t written = NK_TRY(copy_content(entry, out.get(), limit));
  if (written != entry.declared_size()) return fail("解压长度不一致");
  // The device writes this file while later ones inflate; the flush at the end still reports
  // any write failure.
  (void)nkbase::fs::start_writeback(out.get(), 0, written);
  NK_TRY(nkbase::fs::set_mode(target, (mode & 0111) != 0 ? 0755 : 0644));
  return {};
}

Result<void> extract(const std::string& package_path, const std::string& destination,
                     std::uint64_t unpacked_size, const progress::Callback& progress) {
  auto package = NK_TRY(Package::open(package_path));
  if (package.count() > kMaxEntries) return fail("更新包文件过多");

  progress::Meter meter(progress, progress::Phase::unpack, unpacked_size);
  std::uint64_t total = 0;
  std::unordered_set<std::string> seen;
  std::vector<std::string> written;
  for (std::size_t index = 0; index < package.count(); ++index) {
    auto entry = NK_TRY(package.entry(index));
    const std::string relative = NK_TRY(relative_path(entry.name()));
    if (relative.empty()) continue;
    if (!seen.insert(duplicate_key(relative)).second) return fail("更新包包含重复路径");
    NK_TRY(check_portable(relative));
    const std::uint32_t mode = entry.mode().value_or(0644);
    if ((mode & 070000) != 0 && (mode & 0170000) != 040000) return fail("更新包包含链接或设备文件");

    const std::string target = destination + "/" + relative;
    if (entry.is_directory()) {
      NK_TRY(nkbase::fs::create_directories(target));
      continue;
    }
    if (entry.declared_size() > std::numeric_limits<std::uint64_t>::max() - total)
      return fail("更新包过大");
    total += entry.declared_size();
    if (total > unpacked_size) return fail("更新包解压大小超出签名范围");
    NK_TRY(write_file(entry, target, mode, unpacked_size));
    written.push_back(target);
    meter.advance(total, written.size());
  }
  if (total != unpacked_size) return fail("更新包解压总长度不一致");
  // Empty files after the last byte are counted too.
  meter.finish(total, written.size());
  // Flushed together after the last entry: one wait for the device instead of one per file.
  // Nothing relies on the files before unpack returns.
  NK_TRY(nkbase::fs::full_sync_files(written));
  return store::sync_dir(destination);
}

}  // namespace

Result<void> unpack(const std::string& package, const std::string& destination,
                    const manifest::Release& release, const progress::Callback& progress) {
  if (auto parent = nkbase::paths::parent(destination); parent && !parent->empty())
    NK_TRY(nkbase::fs::create_directories(*parent));
  // Made exclusively: a destination that exists, or appears meanwhile, is never touched. A
  // failed look at it no longer counts as its absence.
  if (auto made = nkbase::fs::make_directory(destination, 0700); !made) {
    if (nkbase::fs::is_errno(made.error(), EEXIST)) return fail("暂存目录已存在");
    return made;
  }
  auto extracted = [&]() -> Result<void> {
    NK_TRY(nkbase::fs::set_mode(destination, 0700));
    return extract(package, destination, release.unpacked_size, progress);
  }();
  if (!extracted) (void)nkbase::fs::remove_tree(destination);
  return extracted;
}

}  // namespace nkupdate::archive
