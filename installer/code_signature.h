#pragma once

#include <string>

#include "nkupdate/error.h"
#include "nkupdate/platform.h"

namespace installer {

// The requirement the bundle's signature must meet: the application's bundle identifier.
inline constexpr const char* kSignatureRequirement = "=identifier \"voz.ovizizoved.are\"";

// Runs the code-signature tool on the whole bundle, nested code included, with the
// application's requirement. Fails with the system's error when the tool cannot be started and
// with "应用签名完整性或标识校验失败" when it does not exit with status 0.
nkupdate::Result<void> verify_code_signature(const std::string& bundle,
                                             const nkupdate::platform::Tools& tools);

}  // namespace installer
