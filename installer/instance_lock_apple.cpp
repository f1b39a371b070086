#include <unistd.h>

#include <string>

#include "installer/instance_lock.h"
#include "nkupdate/product.h"

namespace installer {

// The per-user temporary directory the system assigns (it ends in "/"), private to the user.
std::string default_instance_lock_path() {
  char dir[1024];
  const std::size_t size = ::confstr(_CS_DARWIN_USER_TEMP_DIR, dir, sizeof dir);
  if (size == 0 || size > sizeof dir) return "";
  std::string path = dir;
  if (!path.ends_with('/')) path += '/';
  return path + nkupdate::product::kBundleIdentifier + ".installer.lock";
}

}  // namespace installer
