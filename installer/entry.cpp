#include "installer/entry.h"

#include <unistd.h>

#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "installer/fixed_values.h"
#include "installer/instance_lock.h"
#include "installer/plan.h"
#include "installer/progress_line.h"
#include "installer/progress_window.h"
#include "installer/stop_signals.h"
#include "installer/window_scripts.h"
#include "nkbase/fs.h"
#include "nkbase/process.h"
#include "nkbase/stop.h"
#include "nkupdate/platform.h"

namespace installer {
namespace {

// The start of the program's one line on standard error.
constexpr const char* kStandardErrorPrefix = "NorvakAI助手更新：";

// Writes `text` to standard error without allocating; failures are ignored.
void write_stderr(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

// A second start while this user's installer runs: its window or dialog to the front, where
// the system lets it. Whatever the script says, even an error, stays unseen: this start is quiet.
void bring_forward(const InstanceLock& running, const Settings& settings) {
  const auto pid = running.announced();
  if (!pid) return;
  (void)nkbase::process::run(
      settings.tools.osascript,
      {"-l", "JavaScript", "-e", window_scripts::kBringToFront, std::to_string(*pid)},
      nkbase::process::Streams::collect);
}

// The run, followed by its progress line on standard error when that is a terminal and, from
// consent on, by the progress window. Both are gone when this returns, before any failure is
// reported; the window is gone before the application opens. The lock names whatever the user
// sees (the dialog, then the window) for a second start to bring forward.
InstallOutcome run_with_progress(const Settings& settings, InstanceLock& lock) {
  std::optional<ProgressLine> line;
  if (nkbase::fs::is_terminal(STDERR_FILENO)) line.emplace(STDERR_FILENO);
  std::unique_ptr<ProgressWindow> window;
  Settings shown = settings;
  shown.dialog_shown = [&lock, &settings](int pid) {
    if (settings.dialog_shown) settings.dialog_shown(pid);
    lock.announce(pid);
  };
  shown.consented = [&] {
    if (settings.consented) settings.consented();
    lock.announce(0);
    if (settings.progress_window)
      window = ProgressWindow::open(settings.tools.osascript, settings.window_grace);
    if (window) lock.announce(window->pid());
  };
  // The caller's listener last: one that waits (a test holding the run inside a phase) still
  // lets the line and the window show the report first.
  shown.progress = [&](const nkupdate::progress::Report& report) {
    if (line) line->draw(report);
    if (window && !window->closed()) {
      window->show(report);
      if (window->closed()) lock.announce(0);
    }
    if (settings.progress) settings.progress(report);
  };
  return run_installer(shown);
}

}  // namespace

int run_and_report(const Settings& settings) {
  // Caught until the process is about to exit: a signal during the cleanup or the alert only
  // repeats the request.
  const StopSignals signals;
  try {
    auto lock = InstanceLock::take(settings.instance_lock);
    if (lock.state() == InstanceLock::State::busy) {
      bring_forward(lock, settings);
      return 0;
    }
    auto outcome = run_with_progress(settings, lock);
    // The run is over: a new start may show its dialog beside this one's alert.
    lock.release();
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
