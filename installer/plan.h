#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "installer/outcome.h"
#include "installer/settings.h"
#include "nkupdate/error.h"

namespace installer {

// The install phase's reports through Settings::progress, out of kInstallSteps: 0 once the
// bundle has passed its checks (the running application is closed and an unfinished update
// repaired next), kSwapBegins as the installed bundle starts to be replaced, from which on the run
// cannot be cancelled, and kInstallSteps once the application is in place, before it opens.
inline constexpr std::uint64_t kSwapBegins = 1;
inline constexpr std::uint64_t kInstallSteps = 2;

// The whole installation, step by step; the first failing step ends it. Everything the run
// owns is released before this returns. An exception thrown by a step ends the run as failed,
// with the exception's text as the message. A stop asked for (nkbase/stop.h) ends the run at the
// next safe point, cleaned up as after a failure, as interrupted by the stop's signal (SIGINT
// for a request without one) unless the run has installed by then. Every run with consent
// first removes the staging directories of dead runs, but one that may hold the only copy of
// the installation, which goes once a placement has succeeded.
InstallOutcome run_installer(const Settings& settings);

// Shows the consent dialog; `shown`, when given, hears the dialog's process id as it starts.
// True to proceed, false when cancelled in any way; an error only when the dialog runner cannot
// be started.
nkupdate::Result<bool> confirm_install(const nkupdate::platform::Tools& tools,
                                       const std::function<void(int pid)>& shown = {});

// "public_origin" of the release-source configuration, exactly as stored.
nkupdate::Result<std::string> release_origin(const std::string& config);

// Those of `target` and the `legacy` bundles, in that order, that exist (a dangling link counts).
std::vector<std::string> existing_bundles(const std::string& target,
                                          const std::vector<std::string>& legacy);

}  // namespace installer
