#include "nkrelease/publish.h"

#include <chrono>

#include "nkbase/clock.h"
#include "nkbase/digest.h"
#include "nkbase/fs.h"
#include "nkrelease/bundle_files.h"
#include "nkrelease/concerning.h"
#include "nkrelease/info_plist.h"
#include "nkrelease/keys.h"
#include "nkrelease/package.h"
#include "nkrelease/preflight.h"
#include "nkrelease/release_manifest.h"
#include "nkrelease/served_file.h"
#include "nkrelease/sign.h"
#include "release_contract/identity.h"
#include "release_contract/manifest_checks.h"
#include "release_contract/source_checks.h"

namespace nkrelease {
namespace {

using nkupdate::manifest::Release;

nkupdate::Result<std::string> release_version(const PublishRequest& request) {
  if (request.version) return *request.version;
  return bundle_version(request.bundle);
}

// The record installers will read, before its package facts are known.
Release release_record(const PublishRequest& request, const std::string& version,
                       const std::string& package_file) {
  Release release;
  release.id = request.id;
  release.version = version;
  release.platform = release_contract::kPlatform;
  release.arch = release_contract::kArch;
  release.min_os = request.min_os;
  release.min_launcher = request.min_launcher;
  release.url = request.origin + "/" + package_file;
  release.notes = request.notes;
  return release;
}

// Whether a package other than `sha256` already sits at `path`.
bool other_package_at(const std::string& path, const std::string& sha256) {
  if (!nkbase::fs::exists_no_follow(path)) return false;
  auto existing = nkbase::digest::sha256_file_hex(path);
  return !existing || *existing != sha256;
}

}  // namespace

nkupdate::Result<PublishReport> publish(const PublishRequest& request) {
  if (request.origin.ends_with('/'))
    return nkupdate::fail(nkupdate::Error::wrap(
        request.origin, nkupdate::Error("an origin has no path; drop the final \"/\"")));
  NK_TRY(require_directory(request.bundle));
  const KeyPair keys = NK_TRY(read_secret_key_file(request.secret_key_file));
  const std::string version = NK_TRY(release_version(request));
  // The version passes the installer's version rule here, before it becomes a directory name.
  NK_TRY(check_bundle(request.bundle, version, request.tools));

  PublishReport report;
  // Where installers look, relative to the origin (the fixed paths start with "/").
  const std::string package_dir_name = std::string(release_contract::kReleasesPath + 1) + version;
  report.package_file = package_dir_name + "/" + release_contract::kPackageName;
  report.manifest_file = release_contract::kManifestPath + 1;
  const std::string package_path = request.release_dir + "/" + report.package_file;
  const std::string manifest_path = request.release_dir + "/" + report.manifest_file;
  Release release = release_record(request, version, report.package_file);
  nkupdate::manifest::Manifest manifest = NK_TRY(read_published_manifest(manifest_path, keys));

  const std::string package_dir = request.release_dir + "/" + package_dir_name;
  NK_TRY(concerning(package_dir, nkbase::fs::create_directories(package_dir)));
  PendingFile package = PendingFile::beside(package_path);
  const PackageInfo info = NK_TRY(build_package(request.bundle, package.path()));
  release.size = info.size;
  release.unpacked_size = info.unpacked_size;
  release.sha256 = info.sha256;
  NK_TRY(concerning(release.url, release.validate()));
  NK_TRY(concerning(release.url, release_contract::check_download_source(request.origin, release)));
  NK_TRY(concerning(package_path, check_package(package.path(), release, request.tools)));

  const ReleaseChange change = NK_TRY(concerning(manifest_path, put_release(manifest, release)));
  manifest.format = 1;
  manifest.channel = release_contract::kChannel;
  const std::int64_t now = nkbase::clock::seconds_now();
  manifest.expires_at = now + request.lifetime.count();
  const std::string document = NK_TRY(concerning(manifest_path, sign_manifest(manifest, keys)));
  NK_TRY(concerning(manifest_path,
                    release_contract::verify_manifest(public_key_text(keys), document, now)));

  report.replaced_package = other_package_at(package_path, info.sha256);
  // Packages first, the manifest last: no reader ever sees a manifest whose package is missing.
  NK_TRY(package.place());
  NK_TRY(write_served_file(manifest_path, document));
  report.release = std::move(release);
  report.replaced_release = change == ReleaseChange::replaced;
  report.release_count = manifest.releases.size();
  report.expires_at = manifest.expires_at;
  return report;
}

}  // namespace nkrelease
