#include "nkupdate/archive.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "archive_entries.h"
#include "archive_paths.h"
#include "archive_workers.h"
#include "archive_write.h"
#include "nkbase/fs.h"
#include "nkbase/paths.h"
#include "nkupdate/store.h"

namespace nkupdate::archive {
namespace {

constexpr std::size_t kMaxEntries = 20'000;
// Per thread. Measured on 256 MiB in 2,000 files, one worker: 64 KiB 2.40 s, 256 KiB 2.70 s,
// 1 MiB 3.70 s; a larger buffer leaves the CPU's cache between inflating and writing.
constexpr std::size_t kCopyBuffer = 64 * 1024;

// A file entry created and waiting for its content.
struct FileJob {
  std::size_t index = 0;
  EntryInfo info;
  nkbase::fs::Fd out;
};

struct WorkerState {
  Contents* contents = nullptr;
  std::vector<std::byte> buffer;
};

// Each worker's reader holds libzip's own table of the entries, about this much an entry
// (measured: 3.4 MB for 19,000), and the readers together stay within this budget: a package
// near the entry limit is written by the calling thread alone.
constexpr std::size_t kReaderBytesPerEntry = 192;
constexpr std::size_t kReadersBudget = 4 * 1024 * 1024;

unsigned worker_count(const UnpackOptions& options, std::size_t entries) {
  const std::size_t wanted =
      options.workers != 0 ? options.workers : std::thread::hardware_concurrency();
  const std::size_t affordable =
      kReadersBudget / (std::max<std::size_t>(entries, 1) * kReaderBytesPerEntry);
  return static_cast<unsigned>(
      std::clamp<std::size_t>(std::min({wanted, entries, affordable}), 1, kMaxEntries));
}

// Directories made for the entries, so that a directory's files do not look it up again.
class Directories {
 public:
  Result<void> make(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (made_.contains(path)) return {};
    NK_TRY(nkbase::fs::create_directories(path));
    made_.insert(std::move(path));
    return {};
  }

 private:
  std::unordered_set<std::string> made_;
};

// Creates the file of an entry with its final mode, unless a file of that name is already
// there: then `settle` lets every earlier entry finish first (a file system that folds names
// can hold an earlier entry's file there), and false tells the caller to stop when one failed.
Result<std::optional<nkbase::fs::Fd>> create_file(const std::string& target, mode_t mode,
                                                  const std::function<bool()>& settle) {
  auto made = nkbase::fs::Fd::open(target, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!made && nkbase::fs::is_errno(made.error(), EEXIST)) {
    if (!settle()) return std::optional<nkbase::fs::Fd>();
    made = nkbase::fs::Fd::open(target, O_WRONLY | O_CREAT | O_TRUNC, mode);
  }
  if (!made) return fail(std::move(made.error()));
  // Exactly this mode, whatever the umask took away at creation.
  NK_TRY(nkbase::fs::set_mode(made->get(), mode));
  return std::optional(std::move(*made));
}

Result<void> extract(const std::string& package_path, const std::string& destination,
                     std::uint64_t unpacked_size, const progress::Callback& progress,
                     const UnpackOptions& options) {
  // Before any file is written, so that the flush reports write-back errors of every one.
  const auto sync = NK_TRY(nkbase::fs::SyncGroup::open(destination));
  auto package = NK_TRY(Package::open(package_path));
  if (package.count() > kMaxEntries) return fail("更新包文件过多");

  const std::uint64_t limit = unpacked_size == std::numeric_limits<std::uint64_t>::max()
                                  ? unpacked_size
                                  : unpacked_size + 1;
  FirstFailure failures;
  std::atomic<std::uint64_t> bytes_done{0};
  std::atomic<std::uint64_t> files_done{0};
  auto write = [&](WorkerState& state, FileJob&& job) {
    // An earlier entry failed: what this one would do no longer matters.
    if (failures.index() < job.index) return;
    try {
      auto written =
          write_content(*state.contents, job.info, job.out.get(), state.buffer, limit, sync);
      if (!written) return failures.record(job.index, std::move(written.error()));
    } catch (const std::exception& e) {
      return failures.record(job.index, Error(e.what()));
    }
    bytes_done += job.info.declared_size;
    ++files_done;
  };

  // One worker: the calling thread writes each file itself, as soon as it is created, with the
  // package's own reader. Several: each has a reader of its own.
  const unsigned workers = worker_count(options, package.count());
  std::vector<Contents> readers;
  std::optional<WorkerState> inline_state;
  std::optional<Workers<FileJob, WorkerState>> pool;
  if (workers == 1) {
    inline_state.emplace(WorkerState{&package.contents(), std::vector<std::byte>(kCopyBuffer)});
  } else {
    readers.reserve(workers);
    std::vector<WorkerState> states;
    for (unsigned i = 0; i < workers; ++i) {
      readers.push_back(NK_TRY(package.another_reader()));
      states.push_back(WorkerState{&readers.back(), std::vector<std::byte>(kCopyBuffer)});
    }
    pool.emplace(std::move(states), write);
  }
  auto settle = [&] {
    if (pool) pool->wait_idle();
    return failures.index() == FirstFailure::kNone;
  };

  progress::Meter meter(progress, progress::Phase::unpack, unpacked_size);
  std::uint64_t total = 0;
  std::unordered_set<std::string> seen;
  Directories directories;
  // The checks of one entry and the creation of its file; a job when there is content to write.
  auto prepare = [&](std::size_t index) -> Result<std::optional<FileJob>> {
    auto info = NK_TRY(package.info(index));
    const std::string relative = NK_TRY(relative_path(info.name));
    if (relative.empty()) return std::nullopt;
    if (!seen.insert(duplicate_key(relative)).second) return fail("更新包包含重复路径");
    NK_TRY(check_portable(relative));
    const std::uint32_t mode = info.mode.value_or(0644);
    if ((mode & 070000) != 0 && (mode & 0170000) != 040000) return fail("更新包包含链接或设备文件");

    const std::string target = destination + "/" + relative;
    if (info.is_directory) {
      NK_TRY(directories.make(target));
      return std::nullopt;
    }
    if (info.declared_size > std::numeric_limits<std::uint64_t>::max() - total)
      return fail("更新包过大");
    total += info.declared_size;
    if (total > unpacked_size) return fail("更新包解压大小超出签名范围");
    NK_TRY(directories.make(nkbase::paths::parent(target).value_or("")));
    auto out = NK_TRY(create_file(target, (mode & 0111) != 0 ? 0755 : 0644, settle));
    if (!out) return std::nullopt;  // an earlier entry failed; the loop stops on it
    return FileJob{index, std::move(info), std::move(*out)};
  };
  for (std::size_t index = 0; index < package.count(); ++index) {
    if (failures.index() < index) break;
    auto job = prepare(index);
    if (!job) {
      failures.record(index, std::move(job.error()));
      break;
    }
    if (!*job) continue;
    if (pool)
      pool->push(std::move(**job));
    else
      write(*inline_state, std::move(**job));
    meter.advance(bytes_done, files_done);
  }
  pool.reset();  // every thread joined
  if (auto failed = failures.take()) return fail(std::move(*failed));

  if (total != unpacked_size) return fail("更新包解压总长度不一致");
  // Empty files after the last byte are counted too.
  meter.finish(total, files_done);
  // Flushed together after the last entry: one wait for the device instead of one per file.
  // Nothing relies on the files before unpack returns.
  NK_TRY(sync.flush());
  return store::sync_dir(destination);
}

}  // namespace

Result<void> unpack(const std::string& package, const std::string& destination,
                    const manifest::Release& release, const progress::Callback& progress,
                    const UnpackOptions& options) {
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
    return extract(package, destination, release.unpacked_size, progress, options);
  }();
  if (!extracted) (void)nkbase::fs::remove_tree(destination);
  return extracted;
}

}  // namespace nkupdate::archive
