#include "installer/install_paths.h"

#include "installer/fixed_values.h"
#include "nkbase/paths.h"

namespace installer {

std::string parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/") return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::vector<std::string> legacy_bundles(const std::string& target) {
  const std::string dir = parent_of(target);
  std::vector<std::string> legacy;
  for (const char* name : fixed::kLegacyBundles) legacy.push_back(nkbase::paths::join(dir, name));
  return legacy;
}

}  // namespace installer
