#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "exit_watch.h"

namespace nkbase::process {

// pidfd_open (Linux 5.3) through syscall(2): the C library's wrapper is newer than some systems
// the tests run on. Its descriptor is close-on-exec and becomes readable when the child exits;
// an older kernel refuses it (ENOSYS) and wait() pauses instead.
ExitWatch::ExitWatch(pid_t pid) noexcept
    : watch_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

void ExitWatch::wait(std::chrono::milliseconds timeout) const noexcept {
  if (!watch_) {
    std::this_thread::sleep_for(timeout);
    return;
  }
  // Not repeated on EINTR: a signal may be a stop, which the caller looks at next.
  pollfd exited{watch_.get(), POLLIN, 0};
  (void)::poll(&exited, 1, static_cast<int>(timeout.count()));
}

}  // namespace nkbase::process
