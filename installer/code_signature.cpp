#include "installer/code_signature.h"

#include "nkbase/process.h"

namespace installer {

nkupdate::Result<void> verify_code_signature(const std::string& bundle,
                                             const nkupdate::platform::Tools& tools) {
  auto exit = NK_TRY(nkbase::process::run(
      tools.codesign, {"--verify", "--deep", "--strict", "-R", kSignatureRequirement, bundle},
      nkbase::process::Streams::inherit));
  if (!exit.success) return nkupdate::fail("应用签名完整性或标识校验失败");
  return {};
}

}  // namespace installer
