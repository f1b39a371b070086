#include "nkupdate/archive.h"

#include <fcntl.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "archive_content.h"
#include "archive_entries.h"
#include "archive_index_set.h"
#include "archive_paths.h"
#include "archive_workers.h"
#include "archive_write.h"
#include "nkbase/fs.h"
#include "nkbase/paths.h"
#include "nkbase/stop.h"
#include "nkupdate/store.h"

namespace nkupdate::archive {
namespace {

constexpr std::size_t kMaxEntries = 20'000;
// Per thread. Measured on 256 MiB in 2,000 files, one worker: 64 KiB 2.40 s, 256 KiB 2.70 s,
// 1 MiB 3.70 s; a larger buffer leaves the CPU's cache between inflating and writing.
constexpr std::size_t kCopyBuffer = 64 * 1024;
// What one thread writing entries holds: its copy buffer, its reader's input buffer, zlib's
// inflater with its 32 KiB window, and the part of its stack it touches. The threads together
// stay within the budget, whatever the number of cores; the entries' table is apart from it.
constexpr std::size_t kWriterBytes = 64 * 1024 + 64 * 1024 + 40 * 1024 + 16 * 1024;
constexpr std::size_t kWritersBudget = 2 * 1024 * 1024;

// What a thread writes entries with.
struct Writer {
  ContentReader reader;
  std::unique_ptr<std::byte[]> buffer;

  static Result<Writer> make() {
    return Writer{NK_TRY(ContentReader::make()),
                  std::unique_ptr<std::byte[]>(new std::byte[kCopyBuffer])};
  }
  std::span<std::byte> copy_buffer() { return {buffer.get(), kCopyBuffer}; }
};

// Writers for up to `wanted` threads; fewer when memory runs out, maybe none.
std::vector<Writer> make_writers(std::size_t wanted) noexcept {
  std::vector<Writer> writers;
  try {
    writers.reserve(wanted);
    while (writers.size() < wanted) {
      auto writer = Writer::make();
      if (!writer) break;
      writers.push_back(std::move(*writer));
    }
  } catch (...) {
  }
  return writers;
}

std::size_t threads_wanted(const UnpackOptions& options, std::size_t entries) {
  const std::size_t wanted =
      options.workers != 0 ? options.workers : std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(std::min({wanted, entries, kWritersBudget / kWriterBytes}), 1,
                                 kMaxEntries);
}

// The seen-path set: the entries accepted so far, keyed by their relative paths with A-Z lowered.
// Holds indices only: the keys are read from the package's names.
class SeenPaths {
 public:
  explicit SeenPaths(const Package& package)
      : indices_(package.count(), Hash{&package}, Same{&package}) {}

  // False when an entry of the same key was added before.
  bool add(std::size_t index) {
    return !indices_.insert(static_cast<std::uint32_t>(index)).has_value();
  }

 private:
  // Accepted names start with "payload/".
  static std::string_view key(const Package* package, std::size_t index) {
    return package->name(index).substr(8);
  }
  struct Hash {
    const Package* package;
    std::size_t operator()(std::size_t index) const { return key_hash(key(package, index)); }
  };
  struct Same {
    const Package* package;
    bool operator()(std::size_t a, std::size_t b) const {
      return same_key(key(package, a), key(package, b));
    }
  };
  IndexSet<Hash, Same> indices_;
};

// Directories made for the entries, so that a directory's files do not look it up again. Holds
// views of the package's names.
class Directories {
 public:
  explicit Directories(const std::string& destination) : destination_(destination) {}

  // Makes `relative` below the destination, and missing ancestors.
  Result<void> make(std::string_view relative) {
    while (!relative.empty() && relative.back() == '/') relative.remove_suffix(1);
    if (relative.empty() || made_.contains(relative)) return {};
    NK_TRY(nkbase::fs::create_directories(destination_ + "/" + std::string(relative)));
    made_.insert(relative);
    return {};
  }

 private:
  const std::string& destination_;
  std::unordered_set<std::string_view> made_;
};

std::string_view parent_of(std::string_view relative) {
  const auto slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

// Creates the file of an entry, unless a file of that name is already there: then `settle` lets
// every earlier entry finish first (a file system that folds names can hold an earlier entry's
// file there), and false tells the caller to stop when one failed. The writer sets its exact
// mode: the calling thread creates every file in the package's order, and the less it does per
// file, the more the writers can do at once.
Result<std::optional<nkbase::fs::Fd>> create_file(const std::string& target, mode_t mode,
                                                  const std::function<bool()>& settle) {
  auto made = nkbase::fs::Fd::open(target, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!made && nkbase::fs::is_errno(made.error(), EEXIST)) {
    if (!settle()) return std::optional<nkbase::fs::Fd>();
    made = nkbase::fs::Fd::open(target, O_WRONLY | O_CREAT | O_TRUNC, mode);
  }
  if (!made) return fail(std::move(made.error()));
  return std::optional(std::move(*made));
}

Result<void> extract(const std::string& package_path, const std::string& destination,
                     std::uint64_t unpacked_size, const progress::Callback& progress,
                     const UnpackOptions& options) {
  // Before any file is written, so that the flush reports write-back errors of every one.
  auto sync = NK_TRY(nkbase::fs::SyncGroup::open(destination));
  const auto package = NK_TRY(Package::open(package_path, kMaxEntries));
  if (package.count() > kMaxEntries) return fail("更新包文件过多");

  // Writers: with one, the calling thread writes each file as soon as it is created; with
  // more, threads write while the calling thread goes on, and the calling thread writes only
  // when none of them could be started. Slot 0 of the failures is the calling thread's.
  const std::size_t wanted = threads_wanted(options, package.count());
  std::vector<Writer> writers = make_writers(wanted);
  if (writers.empty()) writers.push_back(NK_TRY(Writer::make()));
  Failures failures(writers.size() + 1);
  WriteRun run{failures, sync, package.fd(),
               unpacked_size == std::numeric_limits<std::uint64_t>::max() ? unpacked_size
                                                                          : unpacked_size + 1};
  std::optional<Workers<FileJob>> pool;
  if (writers.size() > 1) {
    pool.emplace(writers.size(), [&](std::size_t number, FileJob& job) {
      write_entry(run, number + 1, writers[number].reader, writers[number].copy_buffer(), job);
    });
    if (pool->started() == 0) pool.reset();
  }
  auto settle = [&] {
    if (pool) pool->wait_idle();
    return !failures.any();
  };

  progress::Meter meter(progress, progress::Phase::unpack, unpacked_size);
  std::uint64_t total = 0;
  SeenPaths seen(package);
  Directories directories(destination);
  // The checks of one entry and the creation of its file; a job when there is content to write.
  auto prepare = [&](std::size_t index) -> Result<std::optional<FileJob>> {
    auto info = NK_TRY(package.info(index));
    const std::string_view relative = NK_TRY(relative_path(info.name));
    if (relative.empty()) return std::nullopt;
    if (!seen.add(index)) return fail("更新包包含重复路径");
    NK_TRY(check_portable(relative));
    const std::uint32_t mode = info.mode.value_or(0644);
    if ((mode & 070000) != 0 && (mode & 0170000) != 040000) return fail("更新包包含链接或设备文件");

    if (info.is_directory) {
      NK_TRY(directories.make(relative));
      return std::nullopt;
    }
    if (info.declared_size > std::numeric_limits<std::uint64_t>::max() - total)
      return fail("更新包过大");
    total += info.declared_size;
    if (total > unpacked_size) return fail("更新包解压大小超出签名范围");
    NK_TRY(directories.make(parent_of(relative)));
    const std::string target = destination + "/" + std::string(relative);
    const mode_t file_mode = (mode & 0111) != 0 ? 0755 : 0644;
    auto out = NK_TRY(create_file(target, file_mode, settle));
    if (!out) return std::nullopt;  // an earlier entry failed; the loop stops on it
    return FileJob{index, info, file_mode, std::move(*out)};
  };
  for (std::size_t index = 0; index < package.count(); ++index) {
    if (failures.any() || nkbase::stop::requested()) break;
    auto job = prepare(index);
    if (!job) {
      failures.record(0, index, std::move(job.error()));
      break;
    }
    if (!*job) continue;
    if (pool)
      pool->push(std::move(**job));
    else
      write_entry(run, 0, writers.front().reader, writers.front().copy_buffer(), **job);
    sync.written_so_far(run.bytes_done);
    meter.advance(run.bytes_done, run.files_done);
  }
  pool.reset();  // every thread joined
  if (nkbase::stop::requested()) return fail(nkbase::stop::stopped());
  if (auto failed = failures.take()) return fail(std::move(*failed));

  if (total != unpacked_size) return fail("更新包解压总长度不一致");
  // Empty files after the last byte are counted too.
  meter.finish(total, run.files_done);
  // Flushed together after the last entry: one wait for the device instead of one per file.
  // Nothing relies on the files before unpack returns.
  NK_TRY(sync.flush());
  return store::sync_dir(destination);
}

// Removes the destination on every way out but success, an exception's included.
class RemoveUnlessKept {
 public:
  explicit RemoveUnlessKept(const std::string& path) : path_(path) {}
  ~RemoveUnlessKept() {
    if (keep_) return;
    // A failure of the removal is ignored; one that threw (an allocation) is given one more try.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        (void)nkbase::fs::remove_tree(path_);
        return;
      } catch (...) {
      }
    }
  }
  void keep() { keep_ = true; }

 private:
  const std::string& path_;
  bool keep_ = false;
};

Result<void> unpack_into(const std::string& package, const std::string& destination,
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
  RemoveUnlessKept removal(destination);
  NK_TRY(nkbase::fs::set_mode(destination, 0700));
  NK_TRY(extract(package, destination, release.unpacked_size, progress, options));
  removal.keep();
  return {};
}

}  // namespace

Result<void> unpack(const std::string& package, const std::string& destination,
                    const manifest::Release& release, const progress::Callback& progress,
                    const UnpackOptions& options) {
  try {
    return unpack_into(package, destination, release, progress, options);
  } catch (const std::exception& e) {
    return fail(Error(e.what()));
  } catch (...) {
    return fail(Error("unexpected exception"));
  }
}

}  // namespace nkupdate::archive
