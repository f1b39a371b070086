#pragma once

#include <cstdint>
#include <string>

#include "nkupdate/error.h"

namespace nkrelease {

// What a release record states about its package.
struct PackageInfo {
  // Bytes of the ZIP file.
  std::uint64_t size = 0;
  // Sum of the packaged files' sizes.
  std::uint64_t unpacked_size = 0;
  // SHA-256 of the ZIP file, lower-case hex.
  std::string sha256;
};

// Writes the release package `out`: every directory and regular file of `bundle` under
// "payload/", files deflated, with their Unix modes. Fails with list_bundle's error, or with the
// system's error or libzip's message naming `out` (also when a stop is asked for while it
// writes, see stop_signals.h).
nkupdate::Result<PackageInfo> build_package(const std::string& bundle, const std::string& out);

}  // namespace nkrelease
