#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "nkupdate/download.h"
#include "nkupdate/platform.h"
#include "nkupdate/progress.h"

namespace installer {

// Everything the plan reads that tests must vary. `builtin()` is all `main` uses.
struct Settings {
  // Where the application is installed; its parent is the installation directory.
  std::string target;
  // The release-source configuration JSON text.
  std::string release_source;
  // The publisher's Ed25519 public key, 44 characters of Base64.
  std::string public_key;
  nkupdate::platform::Tools tools;
  nkupdate::download::AgentOptions agent;
  // Whether the run asks the system's proxy settings for the route to the release origin (the
  // program does); otherwise the agent's route stands as given.
  bool system_proxy = false;
  // How long the system's automatic proxy configuration may take to answer.
  std::chrono::milliseconds proxy_auto_config_limit{3'000};
  // How long a swap of the installed bundle may keep trying.
  std::chrono::milliseconds swap_deadline{10'000};
  // How long, from the first kill, a busy application lock is retried.
  std::chrono::milliseconds lock_deadline{15'000};
  // Pause between attempts on a busy lock, and between attempts to move the installed bundle.
  std::chrono::milliseconds retry_pause{200};
  // Hears each phase of the run from the download on; empty: nobody listens.
  nkupdate::progress::Callback progress;
  // Hears the consent dialog's process id while the dialog shows, and the user's consent before
  // anything else happens; empty: nobody listens.
  std::function<void(int pid)> dialog_shown;
  std::function<void()> consented;

  // The whole program's (run_and_report's) own parts, off where tests leave them unset:
  // the progress window from consent to the end of the run,
  bool progress_window = false;
  // the time a closing window has to go before it is killed,
  std::chrono::milliseconds window_grace{1'000};
  // and the lock file that lets one installer of this user run at a time (empty: none).
  std::string instance_lock;

  static Settings builtin();
};

}  // namespace installer
