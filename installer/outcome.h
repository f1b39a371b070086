#pragma once

#include <csignal>
#include <optional>

#include "nkbase/stop.h"
#include "nkupdate/error.h"

namespace installer {

// The signal a stop asked for counts as: the one that asked, or SIGINT for a request made
// without one, as a cancel in the program's own window ends the run as Ctrl-C does.
inline int interrupting_signal() {
  const int signal = nkbase::stop::signal();
  return signal != 0 ? signal : SIGINT;
}

// How a run ended: installed, cancelled by the user, failed with an error, or interrupted by a
// request to stop (a signal, or the progress window's cancel).
class InstallOutcome {
 public:
  enum class Kind { installed, cancelled, failed, interrupted };

  static InstallOutcome installed() { return InstallOutcome(Kind::installed, std::nullopt); }
  static InstallOutcome cancelled() { return InstallOutcome(Kind::cancelled, std::nullopt); }
  static InstallOutcome failed(nkupdate::Error error) {
    return InstallOutcome(Kind::failed, std::move(error));
  }
  static InstallOutcome interrupted(int signal) {
    InstallOutcome outcome(Kind::interrupted, std::nullopt);
    outcome.signal_ = signal;
    return outcome;
  }

  Kind kind() const { return kind_; }
  // Only for a failed outcome.
  const nkupdate::Error& error() const { return *error_; }
  // Only for an interrupted outcome: the signal that asked to stop.
  int signal() const { return signal_; }

 private:
  InstallOutcome(Kind kind, std::optional<nkupdate::Error> error)
      : kind_(kind), error_(std::move(error)) {}
  Kind kind_;
  std::optional<nkupdate::Error> error_;
  int signal_ = 0;
};

}  // namespace installer
