#pragma once

// What an installer would make of a published release directory or origin, checked by the
// publisher before and after uploading.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nkupdate/error.h"
#include "nkupdate/manifest.h"
#include "nkupdate/platform.h"

namespace nkrelease {

struct CheckRequest {
  // The origin installers are built with; the manifest and packages are fetched from it.
  std::string origin;
  // Read the manifest and packages from this release directory instead, as they will lie under
  // the origin once uploaded.
  std::optional<std::string> release_dir;
  // The publisher's public key, Base64 text.
  std::string public_key;
  // Extra trust anchor (PEM) for a local server; empty for none.
  std::string ca_file;
  // The Mac being asked about.
  std::string os_version = "14.0";
  std::string arch = "x86_64";
  nkupdate::platform::Tools tools = nkupdate::platform::Tools::system();
};

struct CheckedPackage {
  std::string id;
  // Where the package was read: its address, or its file in the release directory.
  std::string source;
};

struct CheckReport {
  // The release a Mac of the asked system would get.
  nkupdate::manifest::Release release;
  // Every macOS release's package, in manifest order.
  std::vector<CheckedPackage> packages;
  // Releases for other platforms, which this installer never picks and which are not checked.
  std::size_t other_platforms = 0;
  std::int64_t expires_at = 0;
  std::size_t release_count = 0;
};

// Goes through the installer's steps up to its bundle checks: the origin's form, the manifest
// fetched (or read), verified with the key at the current time, the release selected for the
// given system and architecture; then, for every macOS release (any of which some Mac may pick)
// in manifest order, its address checked against the origin, the package downloaded (or read),
// its length and digest checked, unpacked into a scratch directory and its markers and
// signature checked. The release a Mac of that system would get, or the installer's message
// under the file or address it concerns.
nkupdate::Result<CheckReport> check_published(const CheckRequest& request);

}  // namespace nkrelease
