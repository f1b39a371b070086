#include <sys/mount.h>
#include <sys/param.h>

#include <limits>

#include "nkupdate/platform.h"

namespace nkupdate::platform {

// statvfs on macOS reports block counts in 32 bits, which wrap on large volumes; statfs has
// 64-bit counts.
Result<std::uint64_t> available(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail("path contains a NUL byte");
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return fail("无法检查可用空间");
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(info.f_bavail),
                             static_cast<std::uint64_t>(info.f_bsize), &bytes))
    return std::numeric_limits<std::uint64_t>::max();
  return bytes;
}

}  // namespace nkupdate::platform
