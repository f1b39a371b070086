#include "installer/progress_window.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <exception>

#include "installer/plan.h"
#include "installer/window_scripts.h"
#include "nkbase/json.h"
#include "nkbase/stop.h"

namespace installer {
namespace {

using nkupdate::progress::Phase;
using nkupdate::progress::Report;

// What the window answers when 取消 is pressed.
constexpr std::string_view kCancelAnswer = "取消";
// Longer answers are no answer; reading stays bounded whatever the window writes.
constexpr std::size_t kAnswerLimit = 64;
constexpr int kReadsAfterWake = 64;

const char* phase_name(Phase phase) {
  switch (phase) {
    case Phase::download:
      return "download";
    case Phase::flush:
      return "flush";
    case Phase::verify:
      return "verify";
    case Phase::unpack:
      return "unpack";
    case Phase::check:
      return "check";
    case Phase::install:
      return "install";
  }
  return "";
}

bool has_measure(const Report& report) {
  return report.total > 0 && (report.phase == Phase::download || report.phase == Phase::verify ||
                              report.phase == Phase::unpack);
}

bool cancellable(const Report& report) {
  return report.phase != Phase::install || report.done < kSwapBegins;
}

bool application_in_place(const Report& report) {
  return report.phase == Phase::install && report.done >= kInstallSteps;
}

// A close-on-exec pipe whose write end never waits: close() wakes the listener through it.
nkbase::Result<std::pair<nkbase::fs::Fd, nkbase::fs::Fd>> wake_pipe() {
  int fds[2];
  if (::pipe(fds) != 0) return nkbase::fail(nkbase::fs::last_error());
  nkbase::fs::Fd read_end(fds[0]), write_end(fds[1]);
  for (int fd : fds)
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return nkbase::fail(nkbase::fs::last_error());
  if (::fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) return nkbase::fail(nkbase::fs::last_error());
  return std::pair(std::move(read_end), std::move(write_end));
}

}  // namespace

std::string window_line(const Report& report, double rate) {
  const std::string text = progress_text(report, rate);
  const auto space = text.find(' ');
  nkbase::json::Value line = nkbase::json::Value::object();
  line["phase"] = phase_name(report.phase);
  line["heading"] = text.substr(0, space);
  line["detail"] = space == std::string::npos ? "" : text.substr(space + 1);
  if (has_measure(report))
    line["bar"] = static_cast<double>(report.done) / static_cast<double>(report.total);
  else
    line["bar"] = nullptr;
  line["cancel"] = cancellable(report);
  line["done"] = report.done;
  line["total"] = report.total;
  line["files"] = report.files;
  // The texts are the program's own UTF-8, so writing cannot fail.
  return nkbase::json::compact(line).value_or("");
}

std::unique_ptr<ProgressWindow> ProgressWindow::open(const std::string& osascript,
                                                     std::chrono::milliseconds grace) {
  auto child = nkbase::process::Child::start(
      osascript, {"-l", "JavaScript", "-e", window_scripts::kProgressWindow});
  if (!child) return nullptr;
  auto wake = wake_pipe();
  if (!wake) return nullptr;
  std::unique_ptr<ProgressWindow> window(new ProgressWindow(
      std::move(*child), grace, std::move(wake->first), std::move(wake->second)));
  try {
    window->listener_ = std::thread([raw = window.get()] { raw->listen(); });
  } catch (const std::exception&) {
    // Without a listener nobody hears 取消: no window is better than a button that does nothing.
    return nullptr;
  }
  return window;
}

void ProgressWindow::show(const Report& report) noexcept {
  if (closed_) return;
  try {
    const auto now = std::chrono::steady_clock::now();
    const bool new_phase = rate_.note(report, now);
    const bool can_cancel = cancellable(report);
    if (!can_cancel) end_cancel();
    const bool due = new_phase || can_cancel != sent_cancellable_ || report.done == report.total ||
                     now - last_sent_ >= kUpdatePause;
    if (due) {
      const std::string line = window_line(report, rate_.rate(report, now)) + "\n";
      if (child_.send(line) == nkbase::process::Child::Sent::whole) {
        last_sent_ = now;
        sent_cancellable_ = can_cancel;
      }
    }
  } catch (const std::exception&) {
    // An update that could not be built is one update fewer.
  }
  if (application_in_place(report)) close();
}

void ProgressWindow::end_cancel() noexcept {
  std::lock_guard lock(cancel_mutex_);
  cancellable_ = false;
}

void ProgressWindow::cancel() noexcept {
  std::lock_guard lock(cancel_mutex_);
  if (cancellable_) nkbase::stop::request(SIGINT);
}

void ProgressWindow::listen() noexcept {
  std::array<char, kAnswerLimit> buffer;
  std::size_t held = 0;
  // Inside a line longer than any answer, which is skipped to its end.
  bool skipping = false;
  // Once woken, what the window wrote before it went is still heard, without waiting and up to
  // a bound: a process it left behind could go on writing.
  bool woken = false;
  int reads_after_wake = 0;
  for (;;) {
    std::array<pollfd, 2> ready{{{child_.output(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}}};
    const int count = nkbase::fs::retry_eintr(
        [&] { return ::poll(ready.data(), woken ? 1 : 2, woken ? 0 : -1); });
    if (count < 0) return;
    if (!woken && ready[1].revents != 0) woken = true;
    if (ready[0].revents == 0) {
      if (woken) return;
      continue;
    }
    if (woken && ++reads_after_wake > kReadsAfterWake) return;
    const ssize_t n = nkbase::fs::retry_eintr(
        [&] { return ::read(child_.output(), buffer.data() + held, buffer.size() - held); });
    // The window has gone: nothing more to hear.
    if (n <= 0) return;
    held += static_cast<std::size_t>(n);
    for (;;) {
      const std::string_view text(buffer.data(), held);
      const auto end = text.find('\n');
      if (end == std::string_view::npos) break;
      std::string_view answer = text.substr(0, end);
      if (answer.ends_with('\r')) answer.remove_suffix(1);
      if (!skipping && answer == kCancelAnswer) cancel();
      skipping = false;
      const std::size_t used = end + 1;
      std::copy(buffer.begin() + used, buffer.begin() + held, buffer.begin());
      held -= used;
    }
    if (held == buffer.size()) {
      held = 0;
      skipping = true;
    }
  }
}

void ProgressWindow::close() noexcept {
  if (closed_) return;
  closed_ = true;
  child_.end(grace_);
  const char wake = 1;
  (void)!::write(wake_write_.get(), &wake, 1);
  if (listener_.joinable()) listener_.join();
}

}  // namespace installer
