#include <unistd.h>

#include <cstdlib>
#include <string>

#include "installer/instance_lock.h"
#include "nkupdate/product.h"

namespace installer {

// The user's runtime directory, else the temporary one; the user id in the name, since /tmp is
// shared.
std::string default_instance_lock_path() {
  std::string dir = "/tmp";
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] == '/') {
      dir = value;
      break;
    }
  }
  if (!dir.ends_with('/')) dir += '/';
  return dir + nkupdate::product::kBundleIdentifier + ".installer-" + std::to_string(::geteuid()) +
         ".lock";
}

}  // namespace installer
