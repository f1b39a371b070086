#pragma once

// Waiting for a child's end without looking at it again and again: the system wakes the waiter
// as the child exits (Linux: a process descriptor; macOS: a kqueue's process filter), so that a
// tool's end is noticed at once rather than up to a polling pause later.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>

#include "nkbase/fs.h"

namespace nkbase::process {

class ExitWatch {
 public:
  // Watches `pid`, a child of this process not yet waited for. A system that refuses the watch
  // leaves wait() a plain pause.
  explicit ExitWatch(pid_t pid) noexcept;

  // Returns once the child has exited (it stays to be reaped), a signal arrived, or `timeout`
  // passed.
  void wait(std::chrono::milliseconds timeout) const noexcept;

 private:
  fs::Fd watch_;
};

// Reaps the child `pid` once it exits, or kills it (SIGKILL) and reaps it when it has not
// within `grace`. Returns at once when it is no longer this process's to wait for.
inline void reap_within(pid_t pid, std::chrono::milliseconds grace) noexcept {
  // Only a pause where the system refuses the watch; otherwise the exit cuts it short.
  constexpr auto kPause = std::chrono::milliseconds(5);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  const ExitWatch watch(pid);
  int status = 0;
  for (;;) {
    if (fs::retry_eintr([&] { return ::waitpid(pid, &status, WNOHANG); }) != 0) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    watch.wait(kPause);
  }
  (void)::kill(pid, SIGKILL);
  (void)fs::retry_eintr([&] { return ::waitpid(pid, &status, 0); });
}

}  // namespace nkbase::process
