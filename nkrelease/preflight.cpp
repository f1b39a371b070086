#include "nkrelease/preflight.h"

#include "nkbase/scratch_dir.h"
#include "nkrelease/bundle_files.h"
#include "nkrelease/concerning.h"
#include "nkupdate/policy.h"
#include "release_contract/bundle_checks.h"
#include "release_contract/identity.h"

namespace nkrelease {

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
                                     const nkupdate::platform::Tools& tools) {
  NK_TRY(nkupdate::manifest::verify_package(package, release));
  auto scratch = NK_TRY(nkbase::ScratchDir::create("nkrelease"));
  return release_contract::unpack_and_verify(release, package,
                                             scratch.join(release_contract::kBundleName), tools);
}

}  // namespace nkrelease
