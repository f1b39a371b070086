#include "installer/entry.h"

#include <unistd.h>

#include <cstring>
#include <exception>

#include "installer/fixed_values.h"
#include "installer/plan.h"
#include "installer/progress_line.h"
#include "nkbase/fs.h"
#include "nkupdate/platform.h"

namespace installer {
namespace {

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
  try {
    auto outcome = run_with_progress(settings);
    if (outcome.kind() != InstallOutcome::Kind::failed) return 0;
    nkupdate::platform::report_error(fixed::kAlertPrefix + outcome.error().full_text(),
                                     settings.tools);
  } catch (const std::exception& error) {
    // Reporting itself ran out (of memory, say): the standard-error line is all that is left.
    write_stderr("NorvakAI助手更新：");
    write_stderr(fixed::kAlertPrefix);
    write_stderr(error.what());
    write_stderr("\n");
  } catch (...) {
    write_stderr("NorvakAI助手更新：");
    write_stderr(fixed::kAlertPrefix);
    write_stderr("\n");
  }
  return 1;
}

}  // namespace installer
