#pragma once

// SIGINT, SIGTERM and SIGHUP (Ctrl-C, kill, logout) as a request to stop (nkbase/stop.h): the run
// ends at its next safe point and cleans up as after any failure. A later signal only repeats the
// request, so it never cuts that cleanup short.

#include <signal.h>

#include <array>

namespace installer {

class StopSignals {
 public:
  // Catches the three signals until dropped, when their earlier dispositions come back, unless a
  // stop was asked for: then they stay caught until the process exits with that stop's status.
  // One that this process was started with ignored stays ignored.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};

 private:
  std::array<struct sigaction, kSignals.size()> previous_{};
};

}  // namespace installer
