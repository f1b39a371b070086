#include "installer/entry.h"

#include <unistd.h>

#include <cstring>
#include <exception>
#include <string>

#include "installer/fixed_values.h"
#include "installer/plan.h"
#include "installer/progress_line.h"
#include "installer/stop_signals.h"
#include "nkbase/fs.h"
#include "nkbase/stop.h"
#include "nkupdate/platform.h"

namespace installer {
namespace {

// The start of the program's one line on standard error.
constexpr const char* kStandardErrorPrefix = "NorvakAI助手更新：";

// Writes `text` to standard error without allocating; failures are ignored.
void write_stderr(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

// The run, with its progress line on standard error when that is a terminal. The line is gone
// when this returns, before any failure is reported.
InstallOutcome run_with_progress(const Settings& settings) {
  if (!nkbase::fs::is_terminal(STDERR_FILENO)) return run_installer(settings);
  ProgressLine line(STDERR_FILENO);
  Settings shown = settings;
  shown.progress = [&line, &settings](const nkupdate::progress::Report& report) {
    if (settings.progress) settings.progress(report);
    line.draw(report);
  };
  return run_installer(shown);
}

}  // namespace

int run_and_report(const Settings& settings) {
  // Caught until the process is about to exit: a signal during the cleanup or the alert only
  // repeats the request.
  const StopSignals signals;
  try {
    auto outcome = run_with_progress(settings);
    switch (outcome.kind()) {
      case InstallOutcome::Kind::installed:
      case InstallOutcome::Kind::cancelled:
        return 0;
      case InstallOutcome::Kind::interrupted:
        write_stderr(
            (std::string(kStandardErrorPrefix) + fixed::kAlertPrefix + fixed::kInterrupted + "\n")
                .c_str());
        return 128 + outcome.signal();
      case InstallOutcome::Kind::failed:
        break;
    }
    nkupdate::platform::report_error(fixed::kAlertPrefix + outcome.error().full_text(),
                                     settings.tools);
    // A stop while the alert showed ended the alert (its line is written); the exit says so.
    if (nkbase::stop::requested()) return 128 + interrupting_signal();
  } catch (const std::exception& error) {
    // Reporting itself ran out (of memory, say): the standard-error line is all that is left.
    write_stderr(kStandardErrorPrefix);
    write_stderr(fixed::kAlertPrefix);
    write_stderr(error.what());
    write_stderr("\n");
  } catch (...) {
    write_stderr(kStandardErrorPrefix);
    write_stderr(fixed::kAlertPrefix);
    write_stderr("\n");
  }
  return 1;
}

}  // namespace installer
