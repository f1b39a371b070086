#include "installer/path_exists.h"

#include "nkbase/fs.h"

namespace installer {

bool path_exists(const std::string& path) {
  // A NUL byte would cut the path short and ask about another one.
  if (path.find('\0') != std::string::npos) return false;
  return nkbase::fs::exists_no_follow(path);
}

}  // namespace installer
