#include <sys/event.h>
#include <sys/time.h>

#include <thread>

#include "exit_watch.h"

namespace nkbase::process {

// A kqueue is not inherited by children, so it needs no close-on-exec. A child that has already
// exited cannot be registered: the watch is then dropped and the caller finds it exited anyway.
ExitWatch::ExitWatch(pid_t pid) noexcept : watch_(::kqueue()) {
  if (!watch_) return;
  struct kevent change;
  EV_SET(&change, pid, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
  if (::kevent(watch_.get(), &change, 1, nullptr, 0, nullptr) != 0) watch_.reset();
}

void ExitWatch::wait(std::chrono::milliseconds timeout) const noexcept {
  if (!watch_) {
    std::this_thread::sleep_for(timeout);
    return;
  }
  const auto count = timeout.count();
  const timespec limit{static_cast<time_t>(count / 1000),
                       static_cast<long>(count % 1000) * 1'000'000};
  struct kevent event;
  // Not repeated on EINTR: a signal may be a stop, which the caller looks at next.
  (void)::kevent(watch_.get(), nullptr, 0, &event, 1, &limit);
}

}  // namespace nkbase::process
