#pragma once

// The updater's state on disk: the data and updates directories, lock files, directory flushes
// and whole-file replacement. Shared with the application's own updater, so names, modes and
// formats are fixed.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nkbase/fs.h"
#include "nkupdate/error.h"

namespace nkupdate::store {

// Longest "preferences.json" read: tens of thousands of build identifiers, which no updater
// collects.
inline constexpr std::size_t kPreferencesLimit = 1 << 20;

// Update settings kept in the updates directory's "preferences.json".
struct Preferences {
  bool automatic = true;
  // Build identifiers that failed, in the order they were added.
  std::vector<std::string> failedBuilds;

  bool operator==(const Preferences&) const = default;
};

// The application's data directory and the updater's state directory beside it.
struct Layout {
  // Exactly the path given to `create`; neither normalised nor created.
  std::string data;
  // `data` with its last component's name followed by ".updates".
  std::string updates;

  // NKDESK_DATA_DIR when present (even empty), else HOME + "Library/Application Support/
  // voz.ovizizoved.are". Fails with "HOME missing" when neither variable is present.
  static Result<std::string> default_data();

  // Validates `data` and creates the updates directory with mode exactly 0700. Fails with
  // "数据路径无效" (empty, relative or fewer than four components), "missing data name" (ends in
  // ".."), or the system's error; a failure may leave the updates directory created.
  // (The shared name of this operation is a C++ keyword, hence `create`.)
  static Result<Layout> create(std::string data);

  // The stored preferences, or the defaults when the file is absent. Fails with "读取 <path>"
  // when the file cannot be read (cause: the system's error, or the refusal of a file that is
  // not regular or holds more than kPreferencesLimit bytes), or the JSON reader's error.
  Result<Preferences> preferences() const;

  // Replaces "preferences.json" through `atomic_write`; its errors unchanged, old file kept.
  Result<void> save_preferences(const Preferences& preferences) const;

  bool operator==(const Layout&) const = default;
};

// An exclusive advisory lock on an open lock file; released when the handle is dropped.
// Closing the descriptor is what releases the lock.
class LockHandle {
 public:
  LockHandle(LockHandle&&) noexcept = default;
  LockHandle& operator=(LockHandle&&) noexcept = default;

 private:
  friend Result<LockHandle> lock(const std::string& path);
  explicit LockHandle(nkbase::fs::Fd fd) : fd_(std::move(fd)) {}
  nkbase::fs::Fd fd_;
};

// Takes the lock file at `path` without waiting, creating it (0666 before the umask) and its
// directory (then mode exactly 0700); the file's content is never touched. Fails with "missing
// lock parent", the system's error, or "另一个实例正在运行或处理更新" with the lock failure as its
// cause; a failure holds no lock.
Result<LockHandle> lock(const std::string& path);

// Opens the directory read-only and flushes it to stable storage. The system's error on failure.
Result<void> sync_dir(const std::string& path);

// Replaces `target` whole with `bytes` (mode 0600) via a flushed temporary file beside it, then
// flushes the directory. Fails with "missing parent" or the system's error; before the rename
// the target is untouched and no temporary file remains. A failing directory flush after the
// rename is still reported, though `target` already holds the new content.
Result<void> atomic_write(const std::string& target, std::string_view bytes);

// As `atomic_write`, with the content streamed from the file `source`, which is only read and
// must be a regular file (nkbase::fs::not_a_regular_file otherwise; the target is not touched).
Result<void> atomic_copy(const std::string& source, const std::string& target);

}  // namespace nkupdate::store
