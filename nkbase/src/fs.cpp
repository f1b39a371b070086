#include "nkbase/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace nkupdate::fs {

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
  int fd = retry_eintr([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0) return fail(last_error());
  return Fd(fd);
}

Result<void> write_all(int fd, std::span<const std::byte> data) {
  while (!data.empty()) {
    ssize_t n = retry_eintr([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return fail(last_error());
    if (n == 0) return fail("failed to write whole buffer");
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

Result<std::size_t> read_some(int fd, std::span<std::byte> buffer) {
  ssize_t n = retry_eintr([&] { return ::read(fd, buffer.data(), buffer.size()); });
  if (n < 0) return fail(last_error());
  return static_cast<std::size_t>(n);
}

Result<std::uint64_t> file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(last_error());
  return static_cast<std::uint64_t>(st.st_size);
}

Result<void> set_mode(const std::string& path, mode_t mode) {
  if (retry_eintr([&] { return ::chmod(path.c_str(), mode); }) != 0) return fail(last_error());
  return {};
}

Result<void> create_directories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(Error::from_errno(ec.value()));
  return {};
}

Result<void> remove_tree(const std::string& path) {
  // remove_all unlinks symbolic links themselves and never descends through them.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return fail(Error::from_errno(ec.value()));
  return {};
}

bool exists_no_follow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace nkupdate::fs
