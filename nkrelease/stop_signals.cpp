#include "nkrelease/stop_signals.h"

#include <signal.h>

namespace nkrelease {
namespace {

volatile sig_atomic_t g_stop_signal = 0;
struct sigaction g_previous_int {};
struct sigaction g_previous_term {};

// Only async-signal-safe work here: note the signal. SA_RESETHAND gives the next one of the same
// kind its default action.
void ask_to_stop(int signal) { g_stop_signal = signal; }

}  // namespace

StopSignals::StopSignals() {
  g_stop_signal = 0;
  struct sigaction action {};
  action.sa_handler = ask_to_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  ::sigaction(SIGINT, &action, &g_previous_int);
  ::sigaction(SIGTERM, &action, &g_previous_term);
}

StopSignals::~StopSignals() {
  ::sigaction(SIGINT, &g_previous_int, nullptr);
  ::sigaction(SIGTERM, &g_previous_term, nullptr);
}

void StopSignals::end_if_asked() const {
  const int signal = g_stop_signal;
  if (signal == 0) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
}

bool stop_requested() { return g_stop_signal != 0; }

nkupdate::Result<void> check_not_stopped() {
  if (stop_requested()) return nkupdate::fail("interrupted");
  return {};
}

}  // namespace nkrelease
