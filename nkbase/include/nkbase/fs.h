#pragma once

// Thin wrappers over the POSIX file calls the library and the installer share: every file
// system call of theirs goes through one of these. Each failure carries the operating system's
// description of errno. Test builds can make any one wrapped call fail (nkbase/seam).

#include <sys/stat.h>
#include <sys/types.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nkbase/error.h"

namespace nkbase::fs {

// Repeats `call` while it fails with EINTR; the one place interrupted calls are retried.
template <class Call>
auto retry_eintr(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// The current errno as an error value.
inline Error last_error() { return Error::from_errno(errno); }

// An owned file descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  // open(2) with O_CLOEXEC added.
  static Result<Fd> open(const std::string& path, int flags, mode_t mode = 0);
  // openat(2) relative to the open directory `dir`, with O_CLOEXEC added.
  static Result<Fd> open_at(int dir, const std::string& name, int flags, mode_t mode = 0);
  // A second descriptor, close-on-exec, for the open file of `fd`.
  static Result<Fd> duplicate(int fd);

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Flushes the file to stable storage: F_FULLFSYNC where the system has it (fsync on a file
// system that refuses it), fsync elsewhere.
Result<void> full_sync(int fd);

// Flushes many files written on one file system to stable storage as full_sync on each would,
// at the cost of about one: each full_sync waits for the device to empty its cache, which
// thousands of files make the bulk of their unpacking. Linux: one syncfs of their file system
// (flushing whatever else was written there too); macOS: fsync of each, then one F_FULLFSYNC,
// which empties the drive's cache of all of them. `add` may be called from several threads.
class SyncGroup {
 public:
  // Opens `directory`, on the file system the files will be written to, before the first of
  // them is: Linux reports through syncfs only the write-back errors that happen while its
  // descriptor is open. The system's error when it cannot be opened.
  static Result<SyncGroup> open(const std::string& directory);

  SyncGroup(SyncGroup&&) noexcept;
  SyncGroup& operator=(SyncGroup&&) noexcept;
  // Waits for a flush started early.
  ~SyncGroup();

  // Hands the open file, fully written, to the group: macOS fsync; nothing on Linux.
  Result<void> add(int fd) const;

  // The group's files now hold about `total` bytes. Linux: each time enough more have been
  // written, a flush of the file system starts on a thread of its own, so that the device
  // writes them while later files are still being made and flush() finds less left to wait
  // for; nothing is reported from it, flush() still reports every write-back error. macOS:
  // nothing, each file was flushed when added. From one thread at a time.
  void written_so_far(std::uint64_t total) noexcept;

  // Flushes every file added, and reports a write-back error of any of them.
  Result<void> flush() const;

 private:
  struct Early;
  SyncGroup(Fd directory, std::unique_ptr<Early> early);
  Fd directory_;
  std::unique_ptr<Early> early_;
};

// Starts writing the file's dirty pages in [offset, offset + length) to the device without
// waiting for them, so that a later full_sync has less left to do. Promises nothing about
// durability; a file system that cannot do it is no error. Linux only; a no-op elsewhere.
Result<void> start_writeback(int fd, std::uint64_t offset, std::uint64_t length);

// Is `fd` a terminal? False for anything else, errors included.
bool is_terminal(int fd);

// Writes every byte; a partial write continues with the rest; a write that accepts nothing
// fails with "failed to write whole buffer".
Result<void> write_all(int fd, std::span<const std::byte> data);

// One read(2), repeated on EINTR. Returns 0 at end of file.
Result<std::size_t> read_some(int fd, std::span<std::byte> buffer);

// Reads from `offset` until `buffer` is full or the file ends; returns how many bytes it read.
Result<std::size_t> read_at(int fd, std::span<std::byte> buffer, std::uint64_t offset);

// Length of the open file.
Result<std::uint64_t> file_size(int fd);

// Cuts or extends the open file to `length` bytes.
Result<void> truncate(int fd, std::uint64_t length);

// Moves the file offset to `offset` from the start.
Result<void> seek(int fd, std::uint64_t offset);

// chmod(2), repeated on EINTR.
Result<void> set_mode(const std::string& path, mode_t mode);

// fchmod(2) of the open file, repeated on EINTR.
Result<void> set_mode(int fd, mode_t mode);

// rename(2): `from` replaces whatever is at `to`.
Result<void> rename(const std::string& from, const std::string& to);

// unlink(2).
Result<void> remove_file(const std::string& path);

// mkdir(2) of `path` alone with `mode` before the umask; an existing path is the system's error.
Result<void> make_directory(const std::string& path, mode_t mode);

// An exclusive advisory lock on the open file, without waiting: the system's error when another
// holder has it.
Result<void> try_lock(int fd);

// Opens the directory at `path` (not through a link) and takes its exclusive advisory lock without
// waiting. nullopt when another holder has the lock, or when the directory locked is no longer
// the one at `path` (removed or replaced meanwhile); the system's error otherwise.
Result<std::optional<Fd>> try_lock_directory(const std::string& path);

// The names in the directory at `path`, without "." and "..", in no particular order.
Result<std::vector<std::string>> names_in(const std::string& path);

// As names_in, for the directory at `path` itself: a link there is not followed but fails with
// the system's error (ELOOP), as anything else but a directory does (ENOTDIR).
Result<std::vector<std::string>> names_in_no_follow(const std::string& path);

// Creates `path` and missing ancestors with mode 0777 before the umask; existing is fine.
Result<void> create_directories(const std::string& path);

// Removes `path` and everything below it without following symbolic links. Missing is fine.
// A failure does not stop it: it removes all it can and reports the first failure. Holds at most
// 18 descriptors whatever the depth; a directory opened again on the way back up must be the one
// it left, else the removal stops with "moved while being removed". Like the system's errors,
// its messages leave naming the path to the caller.
Result<void> remove_tree(const std::string& path);

// The refusal of something at `path` that is not a regular file: "<path>: not a regular file".
Error not_a_regular_file(const std::string& path);

// Opens the regular file at `path` (links followed) with `flags`, without waiting: the open
// itself never blocks (a FIFO, a device), and once open a directory fails with the system's
// EISDIR and anything else but a regular file with not_a_regular_file. The descriptor reads and
// writes blocking as usual. The system's error when opening fails. Every open of a file found on
// disk that the program did not make goes through here.
Result<Fd> open_regular(const std::string& path, int flags, mode_t mode = 0);

// True when a FIFO, a device or a socket is at `path`, its links followed; false for a regular
// file, a directory, nothing, and when it cannot be told.
bool is_special_file(const std::string& path);

// The whole content of the regular file at `path`, opened as open_regular does and read up to
// `limit` + 1 bytes: a FIFO, a device or a directory is refused, never waited for or read without
// end. The system's error when opening or a read fails (EISDIR for a directory); "not a regular
// file"; "larger than <limit> bytes" when it holds more than `limit` bytes. Like the system's
// errors, none of these names the path: every caller names the file it read, once.
Result<std::string> read_whole_file(const std::string& path,
                                    std::size_t limit = std::numeric_limits<std::size_t>::max());

// True when something (even a dangling link) is at `path`.
bool exists_no_follow(const std::string& path);

// True when `path`, its links followed, leads to something; anything that cannot be looked at
// counts as absent.
bool exists(const std::string& path);

// True only when the system says nothing is at `path` (ENOENT, ENOTDIR); false when something
// is there or it cannot be told.
bool surely_absent(const std::string& path);

// True when `error` is the wrappers' error for the system's `err`.
bool is_errno(const Error& error, int err);

}  // namespace nkbase::fs
