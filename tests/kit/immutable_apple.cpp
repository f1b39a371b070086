#include <sys/stat.h>
#include <unistd.h>

#include "kit/immutable.h"

namespace nktest {

bool set_immutable(const std::string& path, bool on) {
  // The owner's immutable flag; no privilege needed to set or clear it on one's own files.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  unsigned flags = on ? (info.st_flags | UF_IMMUTABLE) : (info.st_flags & ~UF_IMMUTABLE);
  return ::lchflags(path.c_str(), flags) == 0;
}

}  // namespace nktest
