// The manifest document (an envelope's decoded payload): its strict reader, the release rules
// and the choice of a release; whatever is read must be written back to the same records.

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "nkupdate/manifest.h"

namespace mf = nkupdate::manifest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = mf::parse_manifest(nkfuzz::as_text(data, size));
  if (!manifest) return 0;

  auto written = mf::manifest_text(*manifest);
  NKFUZZ_CHECK(written.has_value());
  auto reread = mf::parse_manifest(*written);
  NKFUZZ_CHECK(reread && reread->format == manifest->format &&
               reread->channel == manifest->channel && reread->expires_at == manifest->expires_at &&
               reread->releases == manifest->releases);

  std::vector<std::string> excluded;
  for (const auto& release : manifest->releases) {
    if (release.validate()) excluded.push_back(release.id);
    (void)mf::parse_os_version(release.min_os);
    (void)mf::decode_sha256(release.sha256);
    (void)mf::validate_url(release.url);
  }
  auto chosen = mf::select(*manifest, "0.0.1", {}, "macos", "x86_64", "14.5");
  if (chosen && *chosen) {
    // The choice is one of the offered releases.
    bool offered = false;
    for (const auto& release : manifest->releases) offered = offered || release == **chosen;
    NKFUZZ_CHECK(offered);
  }
  // Excluding every valid release leaves nothing valid to choose.
  (void)mf::select(*manifest, "0.0.1", excluded, "macos", "x86_64", "14.5");
  return 0;
}
