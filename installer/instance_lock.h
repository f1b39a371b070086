#pragma once

// One installer at a time for a user: an exclusive advisory lock on a file on the user's side,
// held by the running installer for as long as its process lives (the system lets go of it when
// the process ends, however it ends; no child inherits it). The file also names the process whose
// window or dialog a second start brings to the front.

#include <sys/types.h>

#include <optional>
#include <string>

#include "nkbase/fs.h"

namespace installer {

// The lock file's place: in the user's own temporary directory (macOS: the per-user directory the
// system gives, never the environment's; elsewhere XDG_RUNTIME_DIR, else TMPDIR, else /tmp, the
// name carrying the user id). Empty when there is none.
std::string default_instance_lock_path();

class InstanceLock {
 public:
  enum class State {
    // This process holds the lock.
    held,
    // Another process holds it: another installer of this user runs.
    busy,
    // There is no lock to take: no path, or a file this process cannot or must not use (a link,
    // not a regular file, another user's). The run goes on without it.
    none,
  };

  // Opens (creating with mode 0600, never through a link) the file at `path` and tries its lock
  // without waiting.
  static InstanceLock take(const std::string& path);

  State state() const { return state_; }

  // Records `pid` (0: nothing to show) as the process a second start brings to the front. Only
  // while held; failures are ignored.
  void announce(pid_t pid);

  // What the holder last announced, read from the file when busy: nullopt when nothing (or
  // nothing readable) is there.
  std::optional<pid_t> announced() const;

  // Lets go of the lock, and of the file.
  void release() {
    file_.reset();
    state_ = State::none;
  }

 private:
  InstanceLock(State state, nkbase::fs::Fd file) : state_(state), file_(std::move(file)) {}
  State state_;
  nkbase::fs::Fd file_;
};

}  // namespace installer
