#include <algorithm>

#include "nkbase/semver.h"
#include "nkupdate/manifest.h"

namespace nkupdate::manifest {

Result<std::optional<Release>> select(const Manifest& manifest, std::string_view current_version,
                                      const std::vector<std::string>& excluded,
                                      std::string_view platform, std::string_view arch,
                                      std::string_view system_version) {
  const nkbase::semver::Version current = NK_TRY(nkbase::semver::parse(current_version));
  const OsVersion system = NK_TRY(parse_os_version(system_version));

  const Release* best = nullptr;
  nkbase::semver::Version best_version;
  for (const auto& release : manifest.releases) {
    if (release.platform != platform || release.arch != arch) continue;
    if (std::find(excluded.begin(), excluded.end(), release.id) != excluded.end()) continue;
    nkbase::semver::Version version = NK_TRY(nkbase::semver::parse(release.version));
    if (version <= current) continue;
    if (system < NK_TRY(parse_os_version(release.min_os))) continue;
    // ">=": of equal versions the later one in the document wins.
    if (best == nullptr || version >= best_version) {
      best = &release;
      best_version = std::move(version);
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

}  // namespace nkupdate::manifest
