#pragma once

// A signed release of version 1.4.0 served over HTTPS on 127.0.0.1, and settings that point the
// installer's plan at it with the stand-in tools and an installation directory of its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/outcome.h"
#include "installer/settings.h"
#include "kit/https_server.h"
#include "kit/temp_dir.h"
#include "nkrelease/keys.h"
#include "nkupdate/manifest.h"

namespace nktest {

inline constexpr const char* kManifestPath = "/channels/stable.json";
inline constexpr const char* kPackagePath = "/releases/1.4.0/release.zip";

class ServedRelease : public ::testing::Test {
 protected:
  // Builds, seals and packages the release's bundle and serves its signed manifest. Consent is
  // given by a fake dialog runner; every other tool is a stand-in.
  ServedRelease();

  // Serves `manifest` signed with `keys`, and the package as "release.zip" now holds it.
  void serve(const nkupdate::manifest::Manifest& manifest, const nkrelease::KeyPair& keys);
  // Serves them, then runs the plan.
  installer::InstallOutcome run(const nkupdate::manifest::Manifest& manifest,
                                const nkrelease::KeyPair& keys);
  // Serves the release as built and runs the plan.
  installer::InstallOutcome run();

  std::string apps() const { return dir_.join("Applications"); }
  std::string target() const { return settings_.target; }
  // What the installation directory holds, sorted.
  std::vector<std::string> installed() const;

  TempDir dir_;
  HttpsServer server_;
  nkrelease::KeyPair keys_;
  nkupdate::manifest::Release release_;
  installer::Settings settings_;
};

// A whole bundle of `version` at `path`: its Info.plist names the version and every file
// matches its seal.
bool is_sealed_bundle(const std::string& path, const std::string& version);

}  // namespace nktest
