#pragma once

// The plan's steps after the release origin is known, in the order the plan calls them. The
// checks themselves are the release contract's; these run them with the run's settings.

#include <string>

#include "installer/settings.h"
#include "nkupdate/error.h"
#include "nkupdate/manifest.h"
#include "release_contract/bundle_checks.h"
#include "release_contract/manifest_checks.h"
#include "release_contract/source_checks.h"

namespace installer {

using release_contract::check_download_source;
using release_contract::check_free_space;
using release_contract::select_release;
using release_contract::verify_code_signature;
using release_contract::verify_manifest;

// Choose the proxy: `settings` with the agent's route to `origin` taken from the system's proxy
// settings when the settings ask for them (the environment's proxy still wins); unchanged
// otherwise. Fails only when the settings cannot be read (off macOS: the stand-in's file).
nkupdate::Result<Settings> with_proxy_route(const Settings& settings, const std::string& origin);

// Fetch the manifest: the signed document from origin + "/channels/stable.json".
nkupdate::Result<std::string> fetch_manifest_document(const Settings& settings,
                                                      const std::string& origin);

// Choose the release: verify the document and pick the release for this Mac.
nkupdate::Result<nkupdate::manifest::Release> choose_release(const Settings& settings,
                                                             const std::string& document);

// Download the package to `package_path` and check its length and digest.
nkupdate::Result<void> download_package(const Settings& settings,
                                        const nkupdate::manifest::Release& release,
                                        const std::string& package_path);

// Unpack and verify: unpack into `bundle_path`, remove the package, check markers and signature,
// set mode 0755.
nkupdate::Result<void> unpack_and_verify(const Settings& settings,
                                         const nkupdate::manifest::Release& release,
                                         const std::string& package_path,
                                         const std::string& bundle_path);

}  // namespace installer
