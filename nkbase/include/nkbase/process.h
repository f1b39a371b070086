#pragma once

// Runs a program by absolute path: no shell, one argument each, the caller's environment and
// working directory inherited, and always waited for. The child starts with every signal at its
// default disposition and none blocked, whatever this process ignores (SIGPIPE) or blocks.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "nkbase/error.h"

namespace nkbase::process {

// Collected output keeps at most this many bytes. Past it the runner closes its end of the
// pipe, so a child that goes on writing gets EPIPE or SIGPIPE, and it still waits for the child.
inline constexpr std::size_t kOutputLimit = 1 << 20;

enum class Streams {
  // Input empty; standard output collected (its first kOutputLimit bytes), standard error
  // discarded unread. Collecting ends when the child has exited, even if a process it left
  // behind still holds the pipe open.
  collect,
  // All three inherited from this process.
  inherit,
  // Input empty and standard output discarded; standard error inherited. For a tool whose
  // results are of no use and must not reach this process's own output.
  discard_output,
};

struct Exit {
  // True only for a normal exit with code 0.
  bool success = false;
  // Standard output, when collected.
  std::string output;
};

// Starts `program` with `args` (not including argv[0]) and waits for it. A start failure is the
// operating system's error; any way the child ends is an Exit. Each `NAME=value` of
// `environment` replaces the inherited variable of that name or is added. `started`, when given,
// hears the child's process id once it runs, before the wait; it must not throw. Once a stop is
// asked for (nkbase/stop.h), from a signal handler or any thread, nothing is started and a
// running child is ended (SIGTERM, SIGKILL a quarter of a second later) and reaped: both fail
// with stop::stopped().
Result<Exit> run(const std::string& program, const std::vector<std::string>& args, Streams streams,
                 const std::vector<std::string>& environment = {},
                 const std::function<void(int pid)>& started = {});

}  // namespace nkbase::process
