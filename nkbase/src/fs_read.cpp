#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <functional>

#include "fs_fault_point.h"
#include "nkbase/fs.h"

namespace nkbase::fs {

using fault_point::checked;

namespace {

// open_regular, refusing what is not a regular file with `refusal`.
Result<Fd> open_regular_or(const std::string& path, int flags, mode_t mode,
                           const std::function<Error()>& refusal) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer that may never come.
  auto file = NK_TRY(Fd::open(path, flags | O_NONBLOCK | O_NOCTTY, mode));
  struct stat st {};
  if (checked([&] { return ::fstat(file.get(), &st); }) != 0) return fail(last_error());
  // A directory fails as reading it would, with the system's own error.
  if (S_ISDIR(st.st_mode)) return fail(Error::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(refusal());
  const int status = checked([&] { return ::fcntl(file.get(), F_GETFL); });
  if (status < 0) return fail(last_error());
  if (checked([&] { return ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK); }) != 0)
    return fail(last_error());
  return file;
}

}  // namespace

Error not_a_regular_file(const std::string& path) { return Error(path + ": not a regular file"); }

Result<Fd> open_regular(const std::string& path, int flags, mode_t mode) {
  return open_regular_or(path, flags, mode, [&] { return not_a_regular_file(path); });
}

bool is_special_file(const std::string& path) {
  struct stat st {};
  if (checked([&] { return ::stat(path.c_str(), &st); }) != 0) return false;
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

Result<std::string> read_whole_file(const std::string& path, std::size_t limit) {
  // The caller names the file; the refusal does not name it a second time.
  auto file =
      NK_TRY(open_regular_or(path, O_RDONLY, 0, [] { return Error("not a regular file"); }));
  std::string text;
  std::array<std::byte, 8192> buffer;
  for (;;) {
    // One byte past the limit is enough to tell that the file is over it.
    const std::size_t room = limit - text.size();
    const std::size_t want = room < buffer.size() ? room + 1 : buffer.size();
    const std::size_t n = NK_TRY(read_some(file.get(), std::span(buffer).first(want)));
    if (n == 0) return text;
    if (n > room) return fail("larger than " + std::to_string(limit) + " bytes");
    text.append(reinterpret_cast<const char*>(buffer.data()), n);
  }
}

}  // namespace nkbase::fs
