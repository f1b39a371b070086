#pragma once

// Runs a program by absolute path: no shell, one argument each, the caller's environment and
// working directory inherited, and always waited for.

#include <string>
#include <vector>

#include "nkupdate/error.h"

namespace nkupdate::process {

enum class Streams {
  // Input empty; standard output collected, standard error discarded unread.
  collect,
  // All three inherited from this process.
  inherit,
};

struct Exit {
  // True only for a normal exit with code 0.
  bool success = false;
  // Standard output, when collected.
  std::string output;
};

// Starts `program` with `args` (not including argv[0]) and waits for it. A start failure is the
// operating system's error; any way the child ends is an Exit.
Result<Exit> run(const std::string& program, const std::vector<std::string>& args, Streams streams);

}  // namespace nkupdate::process
