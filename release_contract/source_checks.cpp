#include "release_contract/source_checks.h"

#include <algorithm>
#include <cctype>

#include "nkbase/uri.h"
#include "nkupdate/platform.h"
#include "release_contract/identity.h"

namespace release_contract {
namespace {

std::string lower_case(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

nkupdate::Result<void> check_origin(const std::string& origin) {
  // The installer's own rule for the address it asks first.
  NK_TRY(nkupdate::manifest::validate_url(origin + kManifestPath));
  nkbase::uri::ParsedUri parsed;
  NK_TRY(nkbase::uri::ParsedUri::parse(origin, parsed));
  const UriUriA& uri = *parsed.get();
  if (origin.ends_with('/') && uri.pathHead != nullptr && uri.pathHead->next == nullptr &&
      nkbase::uri::range_text(uri.pathHead->text).empty() && uri.query.first == nullptr &&
      uri.fragment.first == nullptr)
    return nkupdate::fail("an origin has no path; drop the final \"/\"");
  // uriparser leaves `first` null only for a part that is absent, so an empty query, fragment
  // or port after its "?", "#" or ":" is caught too.
  const bool empty_port =
      uri.portText.first != nullptr && uri.portText.first == uri.portText.afterLast;
  if (uri.pathHead != nullptr || uri.absolutePath || uri.query.first != nullptr ||
      uri.fragment.first != nullptr || empty_port)
    return nkupdate::fail(
        "an origin is \"https://\" and a host (and a port), with nothing after it");
  const std::string lower = lower_case(origin);
  if (lower != origin)
    return nkupdate::fail("an origin is written in lower case, as installers are built with it: " +
                          lower);
  return {};
}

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
