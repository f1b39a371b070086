#include "kit/served_release.h"

#include "installer/plan.h"
#include "kit/bundle_builder.h"
#include "kit/fake_tools.h"
#include "kit/file_facts.h"
#include "kit/releases.h"
#include "nkrelease/sign.h"
#include "release_contract/bundle_checks.h"

namespace nktest {

ServedRelease::ServedRelease() : keys_(nkrelease::generate_key_pair()) {
  build_bundle(dir_.join("bundle"));
  release_ = package_release(dir_.join("bundle"), dir_.join("release.zip"), "1.4.0",
                             server_.url(kPackagePath));
  settings_.target = apps() + "/NorvakAI助手.app";
  settings_.release_source = "{\"public_origin\": \"" + server_.origin() + "\"}";
  settings_.public_key = nkrelease::public_key_text(keys_);
  settings_.tools = standin_tools();
  settings_.tools.osascript = dir_.join("osascript");
  write_script(settings_.tools.osascript, "exit 0\n");
  settings_.agent = server_.agent_options();
}

void ServedRelease::serve(const nkupdate::manifest::Manifest& manifest,
                          const nkrelease::KeyPair& keys) {
  auto document = nkrelease::sign_manifest(manifest, keys);
  EXPECT_TRUE(document);
  server_.on(kManifestPath, respond(200, document.value_or("")));
  server_.on(kPackagePath, serve_ranges(read_file(dir_.join("release.zip"))));
}

installer::InstallOutcome ServedRelease::run(const nkupdate::manifest::Manifest& manifest,
                                             const nkrelease::KeyPair& keys) {
  serve(manifest, keys);
  return installer::run_installer(settings_);
}

installer::InstallOutcome ServedRelease::run() { return run(manifest_of({release_}), keys_); }

std::vector<std::string> ServedRelease::installed() const { return names_in(apps()); }

bool is_sealed_bundle(const std::string& path, const std::string& version) {
  auto plist = content_of(path + "/Contents/Info.plist");
  return plist && plist->find("<string>" + version + "</string>") != std::string::npos &&
         release_contract::verify_code_signature(path, standin_tools()).has_value();
}

}  // namespace nktest
