#include "release_contract/bundle_checks.h"

#include "nkbase/fs.h"
#include "nkbase/process.h"
#include "nkupdate/archive.h"
#include "nkupdate/policy.h"
#include "release_contract/identity.h"

namespace release_contract {

nkupdate::Result<void> verify_code_signature(const std::string& bundle,
                                             const nkupdate::platform::Tools& tools) {
  auto exit = NK_TRY(nkbase::process::run(
      tools.codesign, {"--verify", "--deep", "--strict", "-R", signature_requirement(), bundle},
      nkbase::process::Streams::inherit));
  if (!exit.success) return nkupdate::fail("应用签名完整性或标识校验失败");
  return {};
}

nkupdate::Result<void> verify_unpacked(const nkupdate::manifest::Release& release,
                                       const std::string& bundle_path,
                                       const nkupdate::platform::Tools& tools,
                                       const nkupdate::progress::Callback& progress) {
  nkupdate::progress::mark(progress, nkupdate::progress::Phase::check);
  NK_TRY(nkupdate::policy::verify_payload(bundle_path, release.version));
  NK_TRY(verify_code_signature(bundle_path, tools));
  // Opened up only once both checks vouch for the contents.
  return nkbase::fs::set_mode(bundle_path, 0755);
}

nkupdate::Result<void> unpack_and_verify(const nkupdate::manifest::Release& release,
                                         const std::string& package_path,
                                         const std::string& bundle_path,
                                         const nkupdate::platform::Tools& tools,
                                         const nkupdate::progress::Callback& progress) {
  NK_TRY(nkupdate::archive::unpack(package_path, bundle_path, release, progress));
  return verify_unpacked(release, bundle_path, tools, progress);
}

}  // namespace release_contract
