#include "kit/releases.h"

namespace nktest {

nkupdate::manifest::Release valid_release(const std::string& id, const std::string& version) {
  nkupdate::manifest::Release release;
  release.id = id;
  release.version = version;
  release.platform = "macos";
  release.arch = "x86_64";
  release.min_os = "14.0";
  release.min_launcher = 1;
  release.size = 1024;
  release.unpacked_size = 4096;
  release.sha256 = std::string(64, '0');
  release.url = "https://updates.example.com/releases/" + id + ".zip";
  release.notes = "";
  return release;
}

nkupdate::manifest::Manifest manifest_of(std::vector<nkupdate::manifest::Release> releases) {
  nkupdate::manifest::Manifest manifest;
  manifest.format = 1;
  manifest.channel = "stable";
  manifest.expires_at = 4102444800;  // 2100-01-01
  manifest.releases = std::move(releases);
  return manifest;
}

}  // namespace nktest
