#pragma once

// Torture runs over the fs fault seam: an operation run again and again with its first, second,
// third ... wrapped system call failing, until a run reaches none of them.

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "nkupdate/error.h"

namespace nktest {

// One run of a sweep.
struct FaultRun {
  long nth = 0;  // the wrapped call made to fail
  int err = 0;   // with this errno
  // The operation reached that call. False only for the last, untouched run.
  bool fired = false;
  nkupdate::Result<void> result;
};

// "call 3 fails with EIO", for traces.
std::string describe(const FaultRun& run);

// A failing device and a full disk.
inline const std::vector<int> kSweepErrors = {EIO, ENOSPC};

struct FaultSweep {
  std::vector<int> errors = kSweepErrors;
  // Makes a fresh state before each run; its own calls are not counted.
  std::function<void()> prepare;
  std::function<nkupdate::Result<void>()> operation;
  // Checks the state the operation's contract promises after `run`.
  std::function<void(const FaultRun& run)> check;
  // The run that reaches no failing call succeeds; false for an operation refused whatever.
  bool untouched_succeeds = true;
  // Every call from the Nth on fails, not the Nth alone: what a failure path does when its own
  // calls fail too.
  bool persistent = false;
};

// For each errno of `sweep.errors`, runs the operation with call N failing for N = 1, 2, ...
// until a run makes fewer than N calls; that run must succeed unless told otherwise. Each run is
// checked under a trace naming it, and an errno's sweep stops at its first failing check. Returns
// the calls of the untouched run.
long run_sweep(const FaultSweep& sweep);

}  // namespace nktest
