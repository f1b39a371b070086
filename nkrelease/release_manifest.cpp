#include "nkrelease/release_manifest.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "nkbase/fs.h"
#include "nkrelease/concerning.h"
#include "nkrelease/sign.h"
#include "release_contract/identity.h"
#include "release_contract/manifest_checks.h"
#include "release_contract/source_checks.h"

namespace nkrelease {

nkupdate::Result<nkupdate::manifest::Manifest> read_published_manifest(
    const std::string& document_path, const KeyPair& keys) {
  auto document = nkbase::fs::read_whole_file(document_path, nkupdate::manifest::kMaxDocumentSize);
  if (!document && !nkbase::fs::exists_no_follow(document_path)) {
    nkupdate::manifest::Manifest empty;
    empty.format = 1;
    return empty;
  }
  return concerning(document_path, [&]() -> nkupdate::Result<nkupdate::manifest::Manifest> {
    const std::string text = NK_TRY(std::move(document));
    nkupdate::manifest::PublicKey key{keys.public_key};
    // Any expiry passes: republishing is how an expired manifest gets a fresh one.
    return nkupdate::manifest::verify(text, key, std::numeric_limits<std::int64_t>::min());
  }());
}

nkupdate::Result<nkupdate::manifest::Manifest> check_document(const std::string& document,
                                                              const KeyPair& keys,
                                                              const std::string& origin,
                                                              std::int64_t now) {
  auto manifest = NK_TRY(release_contract::verify_manifest(public_key_text(keys), document, now));
  for (const auto& release : manifest.releases) {
    if (release.platform != release_contract::kPlatform) continue;
    NK_TRY(concerning(release.url, release_contract::check_download_source(origin, release)));
  }
  return manifest;
}

nkupdate::Result<std::string> renew(nkupdate::manifest::Manifest& manifest, const KeyPair& keys,
                                    const std::string& origin, std::int64_t now,
                                    std::chrono::seconds lifetime) {
  manifest.format = 1;
  manifest.channel = release_contract::kChannel;
  manifest.expires_at = now + lifetime.count();
  std::string document = NK_TRY(sign_manifest(manifest, keys));
  NK_TRY(check_document(document, keys, origin, now));
  return document;
}

nkupdate::Result<ReleaseChange> put_release(nkupdate::manifest::Manifest& manifest,
                                            const nkupdate::manifest::Release& release) {
  for (const auto& other : manifest.releases) {
    if (other.id != release.id && other.url == release.url)
      return nkupdate::fail("release \"" + other.id + "\" already has the package " + release.url +
                            "; publish with --id " + other.id + " to replace it");
  }
  auto same = std::find_if(manifest.releases.begin(), manifest.releases.end(),
                           [&](const auto& other) { return other.id == release.id; });
  if (same == manifest.releases.end()) {
    manifest.releases.push_back(release);
    return ReleaseChange::added;
  }
  *same = release;
  // A manifest may list one id twice; after a republish it names one build.
  manifest.releases.erase(std::remove_if(std::next(same), manifest.releases.end(),
                                         [&](const auto& other) { return other.id == release.id; }),
                          manifest.releases.end());
  return ReleaseChange::replaced;
}

}  // namespace nkrelease
