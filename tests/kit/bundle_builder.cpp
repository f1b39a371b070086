#include "kit/bundle_builder.h"
#include "kit/releases.h"

#include <stdexcept>

#include "kit/temp_dir.h"
#include "nkbase/fs.h"
#include "nkrelease/package.h"
#include "nkrelease/seal.h"
#include "nkupdate/policy.h"

namespace nktest {

std::string policy_marker(const std::string& version, const std::string& policy,
                          const std::string& channel) {
  return nkupdate::policy::marker(policy, channel, version);
}

void build_bundle(const std::string& path, const std::string& version,
                  const std::string& identifier) {
  if (!nkbase::fs::create_directories(path + "/Contents/MacOS") ||
      !nkbase::fs::create_directories(path + "/Contents/Resources"))
    throw std::runtime_error("cannot create bundle " + path);
  write_file(path + "/Contents/Info.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>CFBundleIdentifier</key><string>" +
                 identifier + "</string><key>CFBundleShortVersionString</key><string>" + version +
                 "</string></dict></plist>\n");
  write_file(path + "/Contents/Resources/app.txt", "NorvakAI助手\n");
  for (const char* name : release_contract::kExecutables) {
    write_file(path + "/Contents/MacOS/" + name,
               "#!/bin/sh\n# " + std::string(name) + "\n# " + policy_marker(version) + "\nexit 0\n",
               0755);
  }
  if (auto sealed = nkrelease::write_seal(path, identifier); !sealed)
    throw std::runtime_error("seal: " + sealed.error().full_text());
}

nkupdate::manifest::Release package_release(const std::string& bundle, const std::string& package,
                                            const std::string& version, const std::string& url) {
  auto info = nkrelease::build_package(bundle, package);
  if (!info) throw std::runtime_error("package: " + info.error().full_text());
  std::string id = "norvak-desk-" + version;
  for (char& c : id)
    if (c == '.' || c == '+') c = '_';
  auto release = valid_release(id, version);
  release.size = info->size;
  release.unpacked_size = info->unpacked_size;
  release.sha256 = info->sha256;
  release.url = url;
  return release;
}

}  // namespace nktest
