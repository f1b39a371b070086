#pragma once

// What an unpacked release must be before it is installed: its markers and its signature.

#include <string>

#include "nkupdate/error.h"
#include "nkupdate/manifest.h"
#include "nkupdate/platform.h"
#include "nkupdate/progress.h"

namespace release_contract {

// Runs the code-signature tool on the whole bundle, nested code included, with the
// application's requirement. Fails with the system's error when the tool cannot be started and
// with "应用签名完整性或标识校验失败" when it does not exit with status 0.
nkupdate::Result<void> verify_code_signature(const std::string& bundle,
                                             const nkupdate::platform::Tools& tools);

// Checks the markers for `release` in the unpacked `bundle_path` and the signature through
// `tools.codesign`, then sets mode 0755. Reports the check phase through `progress`.
nkupdate::Result<void> verify_unpacked(const nkupdate::manifest::Release& release,
                                       const std::string& bundle_path,
                                       const nkupdate::platform::Tools& tools,
                                       const nkupdate::progress::Callback& progress = {});

// Unpacks `package_path` into `bundle_path`, then verify_unpacked. Reports the unpack and check
// phases through `progress`.
nkupdate::Result<void> unpack_and_verify(const nkupdate::manifest::Release& release,
                                         const std::string& package_path,
                                         const std::string& bundle_path,
                                         const nkupdate::platform::Tools& tools,
                                         const nkupdate::progress::Callback& progress = {});

}  // namespace release_contract
