#include "nkrelease/bundle_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "nkbase/fs.h"

namespace nkrelease {

namespace stdfs = std::filesystem;

nkupdate::Result<void> require_directory(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return nkupdate::fail(nkupdate::Error::wrap(path, nkbase::fs::last_error()));
  if (!S_ISDIR(info.st_mode))
    return nkupdate::fail(nkupdate::Error::wrap(path, nkupdate::Error::from_errno(ENOTDIR)));
  return {};
}

nkupdate::Result<std::vector<BundleItem>> list_bundle(const std::string& bundle) {
  NK_TRY(require_directory(bundle));
  std::vector<BundleItem> items;
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(bundle, ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    auto status = it->symlink_status(ec);
    if (ec) break;
    // Lexical: stdfs::relative would resolve a link to its target.
    std::string relative = it->path().lexically_relative(bundle).generic_string();
    if (status.type() != stdfs::file_type::directory && status.type() != stdfs::file_type::regular)
      return nkupdate::fail("bundle holds a link or special file: " + relative);
    items.push_back({relative, status.type() == stdfs::file_type::directory,
                     static_cast<unsigned>(status.permissions() & stdfs::perms::mask)});
  }
  if (ec)
    return nkupdate::fail(nkupdate::Error::wrap(bundle, nkupdate::Error::from_errno(ec.value())));
  std::sort(items.begin(), items.end(),
            [](const BundleItem& a, const BundleItem& b) { return a.relative < b.relative; });
  return items;
}

}  // namespace nkrelease
