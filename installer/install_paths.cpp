#include "installer/install_paths.h"

#include "installer/fixed_values.h"
#include "nkbase/paths.h"

namespace installer {

std::vector<std::string> legacy_bundles(const std::string& target) {
  const std::string dir = nkbase::paths::parent(target).value_or("");
  std::vector<std::string> legacy;
  for (const char* name : fixed::kLegacyBundles) legacy.push_back(nkbase::paths::join(dir, name));
  return legacy;
}

}  // namespace installer
