#include "release_contract/manifest_checks.h"

#include "release_contract/identity.h"

namespace release_contract {

nkupdate::Result<std::string> fetch_manifest_document(
    const std::string& origin, const nkupdate::download::AgentOptions& agent) {
  return nkupdate::download::fetch_manifest(origin + kManifestPath, agent);
}

nkupdate::Result<nkupdate::manifest::Manifest> verify_manifest(const std::string& public_key,
                                                               const std::string& document,
                                                               std::int64_t now) {
  namespace manifest = nkupdate::manifest;
  const manifest::PublicKey key = NK_TRY(manifest::public_key(public_key));
  manifest::Manifest verified = NK_TRY(manifest::verify(document, key, now));
  if (verified.channel != kChannel) return nkupdate::fail(kWrongChannel);
  return verified;
}

nkupdate::Result<nkupdate::manifest::Release> select_release(
    const nkupdate::manifest::Manifest& manifest, const std::string& system_version,
    const std::string& arch) {
  auto chosen =
      NK_TRY(nkupdate::manifest::select(manifest, "0.0.0", {}, kPlatform, arch, system_version));
  if (!chosen) return nkupdate::fail(kNoSuitableRelease);
  return std::move(*chosen);
}

}  // namespace release_contract
