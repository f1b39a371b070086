#pragma once

// A small valid application bundle and its real release package, for tests of the unpack and
// payload checks and for end-to-end runs.

#include <string>

#include "nkupdate/manifest.h"
#include "release_contract/identity.h"

namespace nktest {

using release_contract::kBundleIdentifier;

// The marker of `version` under `policy` and `channel`, from the one producer of marker text.
std::string policy_marker(const std::string& version,
                          const std::string& policy = nkupdate::product::kPolicy,
                          const std::string& channel = release_contract::kChannel);

// Builds a bundle at `path` (created): Contents/Info.plist, Contents/Resources/app.txt and the
// executables norvak-desk, norvak-desk-runtime and nkdesk-updater under Contents/MacOS (mode
// 0755), each carrying the policy marker for `version`, then sealed for `identifier`.
// Throws when anything fails.
void build_bundle(const std::string& path, const std::string& version = "1.4.0",
                  const std::string& identifier = kBundleIdentifier);

// Packages `bundle` into `package` with nkrelease and returns a release record for it: the
// given version and url, platform "macos", arch "x86_64", and the package's size,
// unpacked_size and sha256. Throws when packaging fails.
nkupdate::manifest::Release package_release(
    const std::string& bundle, const std::string& package, const std::string& version = "1.4.0",
    const std::string& url = "https://127.0.0.1/releases/release.zip");

}  // namespace nktest
