#include "installer/stop_signals.h"

#include "nkbase/stop.h"

namespace installer {
namespace {

// Only async-signal-safe work here: the request is a pair of lock-free atomics.
void ask_to_stop(int signal) { nkbase::stop::request(signal); }

}  // namespace

StopSignals::StopSignals() {
  struct sigaction action {};
  action.sa_handler = ask_to_stop;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
  // Restarted calls: libraries that do not retry an interrupted call (the ZIP reader, SQLite)
  // must not fail on one; the long steps look at the request themselves.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    ::sigaction(kSignals[i], nullptr, &previous_[i]);
    // A signal ignored from the start stays ignored, as for any program: started in the
    // background or under nohup, the run is not meant to end by it.
    if (previous_[i].sa_handler == SIG_IGN) continue;
    ::sigaction(kSignals[i], &action, nullptr);
  }
}

StopSignals::~StopSignals() {
  // A run that was asked to stop is on its way out with that request's status: a later signal
  // must not end the process by its default action before it gets there.
  if (nkbase::stop::requested()) return;
  for (std::size_t i = 0; i < kSignals.size(); ++i)
    ::sigaction(kSignals[i], &previous_[i], nullptr);
}

}  // namespace installer
