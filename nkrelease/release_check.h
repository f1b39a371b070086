#pragma once

// What an installer would make of a published release directory or origin, checked by the
// publisher before and after uploading.

#include <cstdint>
#include <optional>
#include <string>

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

struct CheckReport {
  nkupdate::manifest::Release release;
  // Where the package was read: its address, or its file in the release directory.
  std::string package_source;
  std::int64_t expires_at = 0;
  std::size_t release_count = 0;
};

// Goes through the installer's steps up to its bundle checks: the manifest fetched (or read),
// verified with the key at the current time, the release selected for the given system and
// architecture, its address checked against the origin, the package downloaded (or read),
// its length and digest checked, unpacked into a scratch directory and its markers and
// signature checked. The release a Mac of that system would get, or the installer's message
// under the file or address it concerns.
nkupdate::Result<CheckReport> check_published(const CheckRequest& request);

}  // namespace nkrelease
