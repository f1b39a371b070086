#include <cstdlib>

#include "nkbase/fs.h"
#include "nkbase/paths.h"
#include "nkbase/text.h"
#include "nkupdate/product.h"
#include "nkupdate/store.h"

namespace nkupdate::store {

Result<std::string> Layout::default_data() {
  if (const char* dir = std::getenv("NKDESK_DATA_DIR")) return std::string(dir);
  const char* home = std::getenv("HOME");
  if (home == nullptr) return fail("HOME missing");
  return nkbase::paths::join(nkbase::paths::join(home, "Library/Application Support"),
                             product::kBundleIdentifier);
}

Result<Layout> Layout::create(std::string data) {
  if (!data.starts_with('/')) return fail("数据路径无效");
  auto parts = nkbase::paths::components(data);
  if (parts.size() < 4) return fail("数据路径无效");
  if (parts.back() == "..") return fail("missing data name");

  std::string name = nkbase::text::to_utf8_lossy(parts.back()) + ".updates";
  std::string updates = nkbase::paths::join(*nkbase::paths::parent(data), name);
  NK_TRY(nkbase::fs::create_directories(updates));
  NK_TRY(nkbase::fs::set_mode(updates, 0700));
  return Layout{std::move(data), std::move(updates)};
}

}  // namespace nkupdate::store
