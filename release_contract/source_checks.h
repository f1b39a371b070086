#pragma once

// Where a release's package may come from, and whether it fits on the disk.

#include <cstdint>
#include <string>

#include "nkupdate/error.h"
#include "nkupdate/manifest.h"

namespace release_contract {

// The release origin in the one form installers are built with: "https://", a host in lower case
// and an optional port, nothing after it. The installer compares every address byte for byte
// with the origin it was built with and sends the manifest request to origin +
// "/channels/stable.json", so any other spelling of the same origin matches no installer. Fails
// with the installer's address message for what is no https address with a host, or with a
// message that says what to drop or how to write it.
nkupdate::Result<void> check_origin(const std::string& origin);

// The package must come from origin + "/releases/", with no query, no "." or ".." segment and no
// encoded "/" (the agent requests the path exactly as checked). Fails with
// "安装包地址不属于正式下载源".
nkupdate::Result<void> check_download_source(const std::string& origin,
                                             const nkupdate::manifest::Release& release);

// Room for the package and its unpacked files in the installation directory.
nkupdate::Result<void> check_free_space(const std::string& install_dir,
                                        const nkupdate::manifest::Release& release);
// The free-space check with the available byte count already known; fails with "磁盘空间不足".
nkupdate::Result<void> check_free_space(std::uint64_t available,
                                        const nkupdate::manifest::Release& release);

}  // namespace release_contract
