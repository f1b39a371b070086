#pragma once

// SIGINT and SIGTERM while a command writes a release directory. The first one only asks the
// command to stop: its long steps look at the request, it fails with "interrupted", and what it
// made is removed on the way out; then the process ends by that signal. A second one of the same
// kind ends the process at once (the next writer clears what it leaves, see release_dir.h).

#include "nkupdate/error.h"

namespace nkrelease {

class StopSignals {
 public:
  // Catches SIGINT and SIGTERM until dropped, when the earlier dispositions come back.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Ends the process by the signal that asked to stop, as if nothing had caught it; returns at
  // once when none did.
  void end_if_asked() const;
};

// True once a caught signal asked to stop (never without a StopSignals alive).
bool stop_requested();

// Fails with "interrupted" once a stop was asked for.
nkupdate::Result<void> check_not_stopped();

}  // namespace nkrelease
