#pragma once

// The plan's steps after the release origin is known, in the order the plan calls them.

#include <cstdint>
#include <string>

#include "installer/settings.h"
#include "nkupdate/error.h"
#include "nkupdate/manifest.h"

namespace installer {

// Fetch the manifest: the signed document from origin + "/channels/stable.json".
nkupdate::Result<std::string> fetch_manifest_document(const Settings& settings,
                                                      const std::string& origin);

// Choose the release: verify the document and pick the release for this Mac.
nkupdate::Result<nkupdate::manifest::Release> choose_release(const Settings& settings,
                                                             const std::string& document);

// The trust half of choosing: the document signed with `public_key` (Base64 text), current at
// `now` (seconds since the epoch) and on the stable channel. Fails with the first failing check's
// message, "更新清单渠道与此安装包不一致" for another channel.
nkupdate::Result<nkupdate::manifest::Manifest> verify_manifest(const std::string& public_key,
                                                               const std::string& document,
                                                               std::int64_t now);

// The selection half: the newest release for a Mac of `system_version` and `arch`. Fails with the
// version parsers' messages or "当前系统没有可安装的正式版本".
nkupdate::Result<nkupdate::manifest::Release> select_release(
    const nkupdate::manifest::Manifest& manifest, const std::string& system_version,
    const std::string& arch);

// Check the download source: the package must come from origin + "/releases/", with no query,
// no "." or ".." segment and no encoded "/" (the agent requests the path exactly as checked).
nkupdate::Result<void> check_download_source(const std::string& origin,
                                             const nkupdate::manifest::Release& release);

// Check free space: room for the package and its unpacked files in the installation directory.
nkupdate::Result<void> check_free_space(const std::string& install_dir,
                                        const nkupdate::manifest::Release& release);
// The free-space check with the available byte count already known; fails with "磁盘空间不足".
nkupdate::Result<void> check_free_space(std::uint64_t available,
                                        const nkupdate::manifest::Release& release);

// Download the package to `package_path` and check its length and digest.
nkupdate::Result<void> download_package(const Settings& settings,
                                        const nkupdate::manifest::Release& release,
                                        const std::string& package_path);

// Unpack and verify: unpack into `bundle_path`, check markers and signature, set mode 0755.
nkupdate::Result<void> unpack_and_verify(const Settings& settings,
                                         const nkupdate::manifest::Release& release,
                                         const std::string& package_path,
                                         const std::string& bundle_path);

}  // namespace installer
