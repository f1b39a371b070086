#pragma once

// Publishing one release into a release directory: the tree a static HTTPS host serves, with
// the signed manifest at channels/stable.json and each package at releases/<version>/release.zip.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "nkrelease/release_dir.h"
#include "nkupdate/error.h"
#include "nkupdate/manifest.h"
#include "nkupdate/platform.h"

namespace nkrelease {

struct PublishRequest {
  std::string bundle;
  std::string secret_key_file;
  std::string release_dir;
  // What installers are built with, e.g. "https://updates.example.com"; packages lie under its
  // "/releases/".
  std::string origin;
  std::string id;
  // From the bundle's Info.plist when not given.
  std::optional<std::string> version;
  std::string min_os = "14.0";
  std::uint32_t min_launcher = 1;
  std::string notes;
  // From now until the signed manifest expires.
  std::chrono::seconds lifetime = std::chrono::days(30);
  nkupdate::platform::Tools tools = nkupdate::platform::Tools::system();
  // How long to wait for another writer of the release directory.
  LockOptions lock;
};

struct PublishReport {
  nkupdate::manifest::Release release;
  // Relative to the release directory, "/"-separated, in the order they must be uploaded.
  std::string package_file;
  std::string manifest_file;
  // The release replaced one of the same id, rather than being added.
  bool replaced_release = false;
  // A different package was already at that address (caches may still hold it).
  bool replaced_package = false;
  std::size_t release_count = 0;
  std::int64_t expires_at = 0;
};

// Checks the origin, the key, the release record and the bundle (with the installer's bundle
// checks) before it touches the release directory; then, holding the directory, checks that the
// release fits its manifest, builds the package in a staging directory, checks it with the
// installer's unpack rules, puts the release into the manifest (keeping the others, in their
// order), signs it with a fresh expiry and checks the result as an installer would; only then
// places the package and, last, the manifest, each replaced atomically. Fails with the first
// refusal, naming the file or address it concerns, or with "interrupted" when a stop was asked
// for (stop_signals.h); the release directory is then as it was.
nkupdate::Result<PublishReport> publish(const PublishRequest& request);

}  // namespace nkrelease
