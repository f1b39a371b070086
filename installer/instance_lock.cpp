#include "installer/instance_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>
#include <span>

namespace installer {
namespace {

// The record: the process id as ten decimal digits and a line feed, always written whole at the
// start of the file, so that a reader never sees the tail of a longer earlier record.
constexpr std::size_t kRecordSize = 11;

}  // namespace

InstanceLock InstanceLock::take(const std::string& path) {
  if (path.empty()) return InstanceLock(State::none, {});
  // Never through a link: in a shared temporary directory another user could plant one.
  auto file = nkbase::fs::open_regular(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (!file) return InstanceLock(State::none, {});
  struct stat st {};
  if (::fstat(file->get(), &st) != 0 || st.st_uid != ::geteuid())
    return InstanceLock(State::none, {});
  auto locked = nkbase::fs::try_lock(file->get());
  if (locked) return InstanceLock(State::held, std::move(*file));
  if (nkbase::fs::is_errno(locked.error(), EWOULDBLOCK))
    return InstanceLock(State::busy, std::move(*file));
  return InstanceLock(State::none, {});
}

void InstanceLock::announce(pid_t pid) {
  if (state_ != State::held) return;
  std::array<char, 32> record;
  const int length =
      std::snprintf(record.data(), record.size(), "%010lld\n", static_cast<long long>(pid));
  if (length != static_cast<int>(kRecordSize) || !nkbase::fs::seek(file_.get(), 0)) return;
  (void)nkbase::fs::write_all(file_.get(), std::as_bytes(std::span(record.data(), kRecordSize)));
}

std::optional<pid_t> InstanceLock::announced() const {
  if (state_ != State::busy) return std::nullopt;
  std::array<std::byte, kRecordSize + 1> bytes;
  auto n = nkbase::fs::read_at(file_.get(), bytes, 0);
  if (!n || *n < kRecordSize) return std::nullopt;
  const char* text = reinterpret_cast<const char*>(bytes.data());
  if (text[kRecordSize - 1] != '\n') return std::nullopt;
  long long pid = 0;
  const auto [end, error] = std::from_chars(text, text + kRecordSize - 1, pid);
  if (error != std::errc() || end != text + kRecordSize - 1 || pid <= 1) return std::nullopt;
  if (pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace installer
