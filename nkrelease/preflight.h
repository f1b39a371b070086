#pragma once

// The installer's own checks, run by the publisher before anything is published: what the
// installer would refuse is refused here, with its message.

#include <string>

#include "nkupdate/error.h"
#include "nkupdate/manifest.h"
#include "nkupdate/platform.h"

namespace nkrelease {

// The bundle directory and each of its executables, which the installer opens: fails, naming
// the bundle or the executable, with the system's error when one is not there.
nkupdate::Result<void> require_bundle(const std::string& bundle);

// The bundle directory before it is packaged: the policy marker for `version` in each
// executable, then the code signature through `tools.codesign`. Fails, naming the bundle, with
// the system's error when it is no directory, or with the installer's message.
nkupdate::Result<void> check_bundle(const std::string& bundle, const std::string& version,
                                    const nkupdate::platform::Tools& tools);

// The package file as an installer receives it for `release`: length and digest, unpacked
// under the installer's rules and size accounting into `bundle_dir` (which must not exist;
// the caller removes it), then the bundle checks on what it unpacked to. Fails with the
// installer's message.
nkupdate::Result<void> check_package(const std::string& package,
                                     const nkupdate::manifest::Release& release,
                                     const std::string& bundle_dir,
                                     const nkupdate::platform::Tools& tools);

}  // namespace nkrelease
