#include "installer/code_signature.h"
#include "installer/steps.h"
#include "nkbase/fs.h"
#include "nkupdate/archive.h"
#include "nkupdate/policy.h"

namespace installer {

nkupdate::Result<void> unpack_and_verify(const Settings& settings,
                                         const nkupdate::manifest::Release& release,
                                         const std::string& package_path,
                                         const std::string& bundle_path) {
  NK_TRY(nkupdate::archive::unpack(package_path, bundle_path, release, settings.progress));
  nkupdate::progress::mark(settings.progress, nkupdate::progress::Phase::check);
  NK_TRY(nkupdate::policy::verify_payload(bundle_path, release.version));
  NK_TRY(verify_code_signature(bundle_path, settings.tools));
  // Opened up only once both checks vouch for the contents.
  return nkbase::fs::set_mode(bundle_path, 0755);
}

}  // namespace installer
