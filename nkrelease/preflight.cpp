#include "nkrelease/preflight.h"

#include <sys/stat.h>

#include "nkbase/fs.h"
#include "nkrelease/bundle_files.h"
#include "nkrelease/concerning.h"
#include "nkupdate/policy.h"
#include "release_contract/bundle_checks.h"
#include "release_contract/identity.h"

namespace nkrelease {

nkupdate::Result<void> require_bundle(const std::string& bundle) {
  NK_TRY(require_directory(bundle));
  for (const char* name : release_contract::kExecutables) {
    const std::string path =
        bundle + "/" + release_contract::kExecutableDir + "/" + std::string(name);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
      return nkupdate::fail(nkupdate::Error::wrap(path, nkbase::fs::last_error()));
  }
  return {};
}

nkupdate::Result<void> check_bundle(const std::string& bundle, const std::string& version,
                                    const nkupdate::platform::Tools& tools) {
  NK_TRY(require_directory(bundle));
  return concerning(bundle, [&]() -> nkupdate::Result<void> {
    NK_TRY(nkupdate::policy::verify_payload(bundle, version));
    return release_contract::verify_code_signature(bundle, tools);
  }());
}

nkupdate::Result<void> check_package(const std::string& package,
                                     const nkupdate::manifest::Release& release,
                                     const std::string& bundle_dir,
                                     const nkupdate::platform::Tools& tools) {
  NK_TRY(nkupdate::manifest::verify_package(package, release));
  return release_contract::unpack_and_verify(release, package, bundle_dir, tools);
}

}  // namespace nkrelease
