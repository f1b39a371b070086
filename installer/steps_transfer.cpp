#include "installer/fixed_values.h"
#include "installer/steps.h"
#include "nkbase/uri.h"
#include "nkupdate/download.h"
#include "nkupdate/platform.h"

namespace installer {
nkupdate::Result<std::string> fetch_manifest_document(const Settings& settings,
                                                      const std::string& origin) {
  return nkupdate::download::fetch_manifest(origin + fixed::kManifestPath, settings.agent);
}

nkupdate::Result<void> check_download_source(const std::string& origin,
                                             const nkupdate::manifest::Release& release) {
  // Byte for byte: a host that differs only in letter case is another source.
  if (!release.url.starts_with(origin + fixed::kReleasesPath))
    return nkupdate::fail(fixed::kForeignSource);
  auto query = nkbase::uri::has_query(release.url);
  if (!query || *query) return nkupdate::fail(fixed::kForeignSource);
  // The agent sends the path as written, so a dot segment would reach the server unresolved.
  auto literal = nkbase::uri::has_literal_path(release.url);
  if (!literal || !*literal) return nkupdate::fail(fixed::kForeignSource);
  return {};
}

nkupdate::Result<void> check_free_space(const std::string& install_dir,
                                        const nkupdate::manifest::Release& release) {
  return check_free_space(NK_TRY(nkupdate::platform::available(install_dir)), release);
}

nkupdate::Result<void> check_free_space(std::uint64_t available,
                                        const nkupdate::manifest::Release& release) {
  // The release bounds keep the sum far below 2^64.
  if (available < release.size + release.unpacked_size) return nkupdate::fail(fixed::kNoSpace);
  return {};
}

nkupdate::Result<void> download_package(const Settings& settings,
                                        const nkupdate::manifest::Release& release,
                                        const std::string& package_path) {
  return nkupdate::download::fetch_package(release, package_path, settings.agent,
                                           settings.progress);
}

}  // namespace installer
