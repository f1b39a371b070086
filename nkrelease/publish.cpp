#include "nkrelease/publish.h"

#include <chrono>

#include "nkbase/clock.h"
#include "nkbase/digest.h"
#include "nkbase/fs.h"
#include "nkrelease/concerning.h"
#include "nkrelease/info_plist.h"
#include "nkrelease/keys.h"
#include "nkrelease/package.h"
#include "nkrelease/preflight.h"
#include "nkrelease/release_manifest.h"
#include "nkrelease/stop_signals.h"
#include "release_contract/identity.h"
#include "release_contract/source_checks.h"

namespace nkrelease {
namespace {

using nkupdate::manifest::Release;

nkupdate::Result<std::string> release_version(const PublishRequest& request) {
  if (request.version) return *request.version;
  return bundle_version(request.bundle);
}

// The record installers will read, with the smallest package facts the rules allow until the
// package is built: nothing refused with them is accepted with the real ones.
Release release_record(const PublishRequest& request, const std::string& version,
                       const std::string& package_file) {
  Release release;
  release.id = request.id;
  release.version = version;
  release.platform = release_contract::kPlatform;
  release.arch = release_contract::kArch;
  release.min_os = request.min_os;
  release.min_launcher = request.min_launcher;
  release.size = 1;
  release.unpacked_size = 1;
  release.sha256 = std::string(64, '0');
  release.url = request.origin + "/" + package_file;
  release.notes = request.notes;
  return release;
}

// What can be told from the request, the record and the bundle alone.
nkupdate::Result<void> check_request(const PublishRequest& request, const Release& release) {
  NK_TRY(concerning(release.url, release.validate()));
  NK_TRY(concerning(request.origin, release_contract::check_origin(request.origin)));
  NK_TRY(concerning(release.url, release_contract::check_download_source(request.origin, release)));
  return check_bundle(request.bundle, release.version, request.tools);
}

// Whether a package other than `sha256` already sits at `path`.
bool other_package_at(const std::string& path, const std::string& sha256) {
  if (!nkbase::fs::exists_no_follow(path)) return false;
  auto existing = nkbase::digest::sha256_file_hex(path);
  return !existing || *existing != sha256;
}

}  // namespace

nkupdate::Result<PublishReport> publish(const PublishRequest& request) {
  PublishReport report;
  // Where installers look, relative to the origin (the fixed paths start with "/").
  const std::string version_dir = std::string(release_contract::kReleasesPath + 1);
  report.manifest_file = release_contract::kManifestPath + 1;
  const std::string manifest_path = request.release_dir + "/" + report.manifest_file;

  // Everything that the request, the key and the bundle decide comes before the release
  // directory is touched, or even created.
  const KeyPair keys = NK_TRY(read_secret_key_file(request.secret_key_file));
  NK_TRY(require_bundle(request.bundle));
  const std::string version = NK_TRY(release_version(request));
  report.package_file = version_dir + version + "/" + release_contract::kPackageName;
  const std::string package_path = request.release_dir + "/" + report.package_file;
  Release release = release_record(request, version, report.package_file);
  NK_TRY(check_request(request, release));
  NK_TRY(check_not_stopped());

  auto writer = NK_TRY(ReleaseDirWriter::lock(request.release_dir, request.lock));
  NK_TRY(writer.clear_leftovers());
  nkupdate::manifest::Manifest manifest = NK_TRY(read_published_manifest(manifest_path, keys));
  const std::int64_t now = nkbase::clock::seconds_now();
  {
    // Whether the release fits the manifest (its size, another release's address), before the
    // package is built.
    auto draft = manifest;
    NK_TRY(concerning(manifest_path, put_release(draft, release)));
    NK_TRY(concerning(manifest_path, renew(draft, keys, request.origin, now, request.lifetime)));
  }

  const StagingDir staging = NK_TRY(writer.stage());
  const std::string staged_package = staging.join(release_contract::kPackageName);
  const PackageInfo info = NK_TRY(build_package(request.bundle, staged_package));
  release.size = info.size;
  release.unpacked_size = info.unpacked_size;
  release.sha256 = info.sha256;
  NK_TRY(concerning(release.url, release.validate()));
  NK_TRY(concerning(package_path,
                    check_package(staged_package, release,
                                  staging.join(release_contract::kBundleName), request.tools)));
  const ReleaseChange change = NK_TRY(concerning(manifest_path, put_release(manifest, release)));
  const std::string document = NK_TRY(
      concerning(manifest_path, renew(manifest, keys, request.origin, now, request.lifetime)));
  const std::string staged_manifest = NK_TRY(staging.write("stable.json", document));
  NK_TRY(check_not_stopped());

  report.replaced_package = other_package_at(package_path, info.sha256);
  // Packages first, the manifest last: no reader ever sees a manifest whose package is missing.
  NK_TRY(writer.place(staged_package, package_path));
  NK_TRY(writer.place(staged_manifest, manifest_path));
  report.release = std::move(release);
  report.replaced_release = change == ReleaseChange::replaced;
  report.release_count = manifest.releases.size();
  report.expires_at = manifest.expires_at;
  return report;
}

}  // namespace nkrelease
