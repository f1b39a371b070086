// Placeholders until the manifest rules land; they accept everything.

#include "nkupdate/manifest.h"
#include "semver.h"

namespace nkupdate {

Result<void> manifest::Release::validate() const { return {}; }

Result<manifest::OsVersion> manifest::parse_os_version(std::string_view) {
  return manifest::OsVersion{};
}

Result<semver::Version> semver::parse(std::string_view) { return semver::Version{}; }

}  // namespace nkupdate
