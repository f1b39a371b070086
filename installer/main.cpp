#include <csignal>

#include "installer/fixed_values.h"
#include "installer/plan.h"
#include "installer/settings.h"
#include "nkupdate/platform.h"

int main() {
  // A write to a closed pipe or connection must be an ordinary error, not the end.
  std::signal(SIGPIPE, SIG_IGN);
  const auto settings = installer::Settings::builtin();
  auto outcome = installer::run_installer(settings);
  if (outcome.kind() != installer::InstallOutcome::Kind::failed) return 0;
  nkupdate::platform::report_error(installer::fixed::kAlertPrefix + outcome.error().full_text(),
                                   settings.tools);
  return 1;
}
