#include "release_contract/source_checks.h"

#include "nkbase/uri.h"
#include "nkupdate/platform.h"
#include "release_contract/identity.h"

namespace release_contract {

nkupdate::Result<void> check_download_source(const std::string& origin,
                                             const nkupdate::manifest::Release& release) {
  // Byte for byte: a host that differs only in letter case is another source.
  if (!release.url.starts_with(origin + kReleasesPath)) return nkupdate::fail(kForeignSource);
  auto query = nkbase::uri::has_query(release.url);
  if (!query || *query) return nkupdate::fail(kForeignSource);
  // The agent sends the path as written, so a dot segment would reach the server unresolved.
  auto literal = nkbase::uri::has_literal_path(release.url);
  if (!literal || !*literal) return nkupdate::fail(kForeignSource);
  return {};
}

nkupdate::Result<void> check_free_space(const std::string& install_dir,
                                        const nkupdate::manifest::Release& release) {
  return check_free_space(NK_TRY(nkupdate::platform::available(install_dir)), release);
}

nkupdate::Result<void> check_free_space(std::uint64_t available,
                                        const nkupdate::manifest::Release& release) {
  // The release bounds keep the sum far below 2^64.
  if (available < release.size + release.unpacked_size) return nkupdate::fail(kNoSpace);
  return {};
}

}  // namespace release_contract
