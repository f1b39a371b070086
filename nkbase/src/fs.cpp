#include "nkbase/fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "fs_fault_point.h"
#include "nkbase/paths.h"

namespace nkbase::fs {
namespace {

using fault_point::checked;

Result<void> done_or_error(int rc) {
  if (rc != 0) return fail(last_error());
  return {};
}

std::optional<struct stat> status_of(const std::string& path, bool follow) {
  struct stat st {};
  const int rc =
      checked([&] { return follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st); });
  if (rc != 0) return std::nullopt;
  return st;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void Fd::reset(int fd) {
  // close is never retried: on Linux and macOS the descriptor is gone even after EINTR.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<Fd> Fd::open(const std::string& path, int flags, mode_t mode) {
  int fd = checked([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0) return fail(last_error());
  return Fd(fd);
}

Result<Fd> Fd::open_at(int dir, const std::string& name, int flags, mode_t mode) {
  int fd = checked([&] { return ::openat(dir, name.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0) return fail(last_error());
  return Fd(fd);
}

Result<Fd> Fd::duplicate(int fd) {
  int copy = checked([&] { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); });
  if (copy < 0) return fail(last_error());
  return Fd(copy);
}

Result<void> write_all(int fd, std::span<const std::byte> data) {
  while (!data.empty()) {
    const std::size_t room = fault_point::room_for(data.size());
    if (room == 0) return fail(Error::from_errno(ENOSPC));
    ssize_t n = checked([&] { return ::write(fd, data.data(), room); });
    if (n < 0) return fail(last_error());
    if (n == 0) return fail("failed to write whole buffer");
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

Result<std::size_t> read_some(int fd, std::span<std::byte> buffer) {
  ssize_t n = checked([&] { return ::read(fd, buffer.data(), buffer.size()); });
  if (n < 0) return fail(last_error());
  return static_cast<std::size_t>(n);
}

Result<std::size_t> read_at(int fd, std::span<std::byte> buffer, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    ssize_t n = checked([&] {
      return ::pread(fd, buffer.data() + got, buffer.size() - got,
                     static_cast<off_t>(offset + got));
    });
    if (n < 0) return fail(last_error());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Result<std::uint64_t> file_size(int fd) {
  struct stat st {};
  if (checked([&] { return ::fstat(fd, &st); }) != 0) return fail(last_error());
  return static_cast<std::uint64_t>(st.st_size);
}

Result<void> truncate(int fd, std::uint64_t length) {
  return done_or_error(checked([&] { return ::ftruncate(fd, static_cast<off_t>(length)); }));
}

Result<void> seek(int fd, std::uint64_t offset) {
  if (checked([&] { return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET); }) < 0)
    return fail(last_error());
  return {};
}

Result<void> set_mode(const std::string& path, mode_t mode) {
  return done_or_error(checked([&] { return ::chmod(path.c_str(), mode); }));
}

Result<void> set_mode(int fd, mode_t mode) {
  return done_or_error(checked([&] { return ::fchmod(fd, mode); }));
}

Result<void> rename(const std::string& from, const std::string& to) {
  return done_or_error(checked([&] { return ::rename(from.c_str(), to.c_str()); }));
}

Result<void> remove_file(const std::string& path) {
  return done_or_error(checked([&] { return ::unlink(path.c_str()); }));
}

Result<void> make_directory(const std::string& path, mode_t mode) {
  return done_or_error(checked([&] { return ::mkdir(path.c_str(), mode); }));
}

Result<void> try_lock(int fd) {
  return done_or_error(checked([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }));
}

// Hand-written rather than std::filesystem so that each call passes the fault seam; the
// outcomes and errors are those of libstdc++'s create_directories.
Result<void> create_directories(const std::string& path) {
  if (path.empty()) return fail(Error::from_errno(EINVAL));
  if (auto st = status_of(path, true)) {
    if (S_ISDIR(st->st_mode)) return {};
    return fail(Error::from_errno(ENOTDIR));
  }
  for (bool parent_made = false;;) {
    if (checked([&] { return ::mkdir(path.c_str(), 0777); }) == 0) return {};
    const int err = errno;
    if (err == EEXIST) {
      // Made meanwhile by someone else, or something that is no directory (a dangling link).
      auto st = status_of(path, true);
      if (st && S_ISDIR(st->st_mode)) return {};
      return fail(Error::from_errno(st ? ENOTDIR : EEXIST));
    }
    const std::string parent = paths::parent(path).value_or("");
    if (err != ENOENT || parent_made || parent.empty() || parent == path)
      return fail(Error::from_errno(err));
    NK_TRY(create_directories(parent));
    parent_made = true;
  }
}

bool exists_no_follow(const std::string& path) { return status_of(path, false).has_value(); }

bool exists(const std::string& path) { return status_of(path, true).has_value(); }

bool surely_absent(const std::string& path) {
  struct stat st {};
  if (checked([&] { return ::lstat(path.c_str(), &st); }) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

bool is_errno(const Error& error, int err) {
  return error.causes().empty() && error.code() == std::error_code(err, std::system_category());
}

}  // namespace nkbase::fs
