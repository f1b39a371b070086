#include "nkrelease/remove.h"

#include <algorithm>

#include "nkbase/clock.h"
#include "nkrelease/concerning.h"
#include "nkrelease/keys.h"
#include "nkrelease/release_manifest.h"
#include "nkrelease/stop_signals.h"
#include "release_contract/identity.h"
#include "release_contract/source_checks.h"

namespace nkrelease {

nkupdate::Result<RemoveReport> remove_release(const RemoveRequest& request) {
  RemoveReport report;
  report.manifest_file = release_contract::kManifestPath + 1;
  const std::string manifest_path = request.release_dir + "/" + report.manifest_file;
  const KeyPair keys = NK_TRY(read_secret_key_file(request.secret_key_file));
  NK_TRY(concerning(request.origin, release_contract::check_origin(request.origin)));

  LockOptions lock = request.lock;
  lock.create = false;
  auto writer = NK_TRY(ReleaseDirWriter::lock(request.release_dir, lock));
  NK_TRY(writer.clear_leftovers());
  auto manifest = NK_TRY(read_published_manifest(manifest_path, keys));
  auto& releases = manifest.releases;
  const auto listed = std::ranges::find(releases, request.id, &nkupdate::manifest::Release::id);
  if (listed == releases.end())
    return nkupdate::fail(nkupdate::Error::wrap(
        manifest_path, nkupdate::Error("no release \"" + request.id + "\" is listed")));
  report.removed = *listed;
  std::erase_if(releases, [&](const auto& release) { return release.id == request.id; });
  const std::string document =
      NK_TRY(concerning(manifest_path, renew(manifest, keys, request.origin,
                                             nkbase::clock::seconds_now(), request.lifetime)));
  NK_TRY(check_not_stopped());
  NK_TRY(writer.place_bytes(document, manifest_path));
  report.release_count = releases.size();
  report.expires_at = manifest.expires_at;
  return report;
}

}  // namespace nkrelease
