#include <fcntl.h>
#include <sys/stat.h>

#include "fs_fault_point.h"
#include "nkbase/fs.h"

namespace nkbase::fs {

using fault_point::checked;

Result<std::optional<Fd>> try_lock_directory(const std::string& path) {
  auto dir = NK_TRY(Fd::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK));
  if (auto locked = try_lock(dir.get()); !locked) {
    if (is_errno(locked.error(), EWOULDBLOCK)) return std::nullopt;
    return fail(std::move(locked).error());
  }
  struct stat held {};
  if (checked([&] { return ::fstat(dir.get(), &held); }) != 0) return fail(last_error());
  struct stat named {};
  if (checked([&] { return ::lstat(path.c_str(), &named); }) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return fail(last_error());
  }
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return std::nullopt;
  return std::optional<Fd>(std::move(dir));
}

}  // namespace nkbase::fs
