#pragma once

// The progress window, for a person who started the installer from Finder: drawn by a script of
// osascript's JavaScript (installer/progress_window.js), so the installer stays one program built
// from what every Mac has. The window reads one update a line on its standard input and answers
// "取消" on its standard output; 取消 stops the run as SIGINT does. The window never holds the run
// back: updates go out without waiting (dropped when the pipe is full), and when the window
// cannot start or goes away, the run goes on without it.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "installer/progress_line.h"
#include "nkbase/child_process.h"
#include "nkbase/fs.h"
#include "nkupdate/progress.h"

namespace installer {

// The window's update for `report`: one JSON object, without a line feed. "heading" and "detail"
// are the progress line's text for the same report and `rate` (cut after its first word);
// "bar" the fraction done where the phase has a measure, else null (a moving bar); "cancel"
// whether 取消 may be pressed (no longer once the swap has begun); "phase", "done", "total" and
// "files" the report's own.
std::string window_line(const nkupdate::progress::Report& report, double rate);

class ProgressWindow {
 public:
  // The longest pause between two updates within a phase: at most ten a second.
  static constexpr auto kUpdatePause = std::chrono::milliseconds(100);

  // Starts the window with `osascript`; null when it cannot start. `grace` is how long the window
  // has to go once its input ends before it is killed.
  static std::unique_ptr<ProgressWindow> open(const std::string& osascript,
                                              std::chrono::milliseconds grace);
  ~ProgressWindow() { close(); }
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // Passes `report` on, never waiting: a phase's first and last reports, the end of 取消, and
  // otherwise one report per kUpdatePause at most. Closes the window once the application is in
  // place. Never throws.
  void show(const nkupdate::progress::Report& report) noexcept;

  // The window's process, while it shows.
  pid_t pid() const { return closed_ ? 0 : child_.pid(); }
  bool closed() const { return closed_; }

  // Ends the window (its input closed, `grace` to go, then killed) and the thread that listens
  // to it. Does nothing a second time.
  void close() noexcept;

 private:
  ProgressWindow(nkbase::process::Child child, std::chrono::milliseconds grace,
                 nkbase::fs::Fd wake_read, nkbase::fs::Fd wake_write)
      : child_(std::move(child)),
        grace_(grace),
        wake_read_(std::move(wake_read)),
        wake_write_(std::move(wake_write)) {}

  // The listening thread: reads the window's answers until it goes or close() wakes it.
  void listen() noexcept;
  // 取消 pressed: the run is asked to stop unless the swap has begun.
  void cancel() noexcept;
  // From now on 取消 is ignored.
  void end_cancel() noexcept;

  nkbase::process::Child child_;
  std::chrono::milliseconds grace_;
  nkbase::fs::Fd wake_read_;
  nkbase::fs::Fd wake_write_;
  std::thread listener_;
  bool closed_ = false;

  // Held while 取消 is acted on and while it is turned off, so that no stop is asked for after
  // end_cancel() returns.
  std::mutex cancel_mutex_;
  bool cancellable_ = true;

  // The run thread's own.
  PhaseRate rate_;
  std::chrono::steady_clock::time_point last_sent_;
  bool sent_cancellable_ = true;
};

}  // namespace installer
