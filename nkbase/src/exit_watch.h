#pragma once

// Waiting for a child's end without looking at it again and again: the system wakes the waiter
// as the child exits (Linux: a process descriptor; macOS: a kqueue's process filter), so that a
// tool's end is noticed at once rather than up to a polling pause later.

#include <sys/types.h>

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

}  // namespace nkbase::process
