#include "nkrelease/preflight.h"

#include "installer/code_signature.h"
#include "installer/fixed_values.h"
#include "installer/steps.h"
#include "nkrelease/bundle_files.h"
#include "nkrelease/concerning.h"
#include "nkrelease/scratch_dir.h"
#include "nkupdate/policy.h"

namespace nkrelease {

nkupdate::Result<void> check_bundle(const std::string& bundle, const std::string& version,
                                    const nkupdate::platform::Tools& tools) {
  NK_TRY(require_directory(bundle));
  return concerning(bundle, [&]() -> nkupdate::Result<void> {
    NK_TRY(nkupdate::policy::verify_payload(bundle, version));
    return installer::verify_code_signature(bundle, tools);
  }());
}

nkupdate::Result<void> check_package(const std::string& package,
                                     const nkupdate::manifest::Release& release,
                                     const nkupdate::platform::Tools& tools) {
  NK_TRY(nkupdate::manifest::verify_package(package, release));
  auto scratch = NK_TRY(ScratchDir::create());
  installer::Settings settings;
  settings.tools = tools;
  return installer::unpack_and_verify(settings, release, package,
                                      scratch.join(installer::fixed::kBundleName));
}

}  // namespace nkrelease
