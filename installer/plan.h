#pragma once

#include <string>
#include <vector>

#include "installer/outcome.h"
#include "installer/settings.h"
#include "nkupdate/error.h"

namespace installer {

// The whole installation, step by step; the first failing step ends it. Everything the run
// owns is released before this returns. An exception thrown by a step ends the run as failed,
// with the exception's text as the message.
InstallOutcome run_installer(const Settings& settings);

// Shows the consent dialog. True to proceed, false when cancelled in any way; an error only
// when the dialog runner cannot be started.
nkupdate::Result<bool> confirm_install(const nkupdate::platform::Tools& tools);

// "public_origin" of the release-source configuration, exactly as stored.
nkupdate::Result<std::string> release_origin(const std::string& config);

// Those of `target` and the `legacy` bundles, in that order, that exist (a dangling link counts).
std::vector<std::string> existing_bundles(const std::string& target,
                                          const std::vector<std::string>& legacy);

}  // namespace installer
