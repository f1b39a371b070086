// The installer's plan in a process of its own, pointed at a test's release server, for tests
// that kill or signal it part-way:
//   nk_install_child <target> <origin> <public key> <CA file> [<dialog tool>] [--name=value...]
// The consent comes from the stand-in's NKDESK_STANDIN_CONSENT; the data directory from
// NKDESK_DATA_DIR; the proxy, as in the program, from the environment or the system's settings
// (off macOS the stand-in file that NKDESK_STANDIN_PROXY_SETTINGS names). Exit 0 installed, 1
// failed (the error's text on standard error), 2 cancelled, 128 + the signal when interrupted.
// With a dialog tool, that tool asks for consent, draws the progress window and shows the alert,
// and the run is the whole program's (its signal handling, its progress line and window, its one
// line on standard error, its exit status), one at a time per lock file "installer.lock" beside
// the installation directory. Options:
//   --codesign=<path>, --ps=<path>   the code-signature tool and the process lister
//   --read-timeout-ms=<n>            the transfer's per-read limit (2 s otherwise)
//   --hold=<phase>:<file>            at the first report of <phase> (verify, unpack, install)
//                                    the run creates <file> and waits there until it is asked to
//                                    stop, so that a signal finds it inside that phase; then it
//                                    creates <file>.stopped and goes on to its cleanup

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "installer/entry.h"
#include "installer/plan.h"
#include "installer/settings.h"
#include "nkbase/paths.h"
#include "nkbase/stop.h"

namespace {

// How long a hold waits for the stop before the run goes on, so that a test that never sends
// it fails instead of hanging.
constexpr auto kHoldLimit = std::chrono::seconds(60);

std::optional<nkupdate::progress::Phase> phase_named(std::string_view name) {
  using nkupdate::progress::Phase;
  if (name == "verify") return Phase::verify;
  if (name == "unpack") return Phase::unpack;
  if (name == "install") return Phase::install;
  return std::nullopt;
}

// The progress listener of --hold.
nkupdate::progress::Callback hold_at(nkupdate::progress::Phase phase, std::string mark) {
  return [phase, mark, held = false](const nkupdate::progress::Report& report) mutable {
    if (held || report.phase != phase) return;
    held = true;
    std::ofstream(mark) << "held\n";
    const auto end = std::chrono::steady_clock::now() + kHoldLimit;
    while (!nkbase::stop::requested() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (nkbase::stop::requested()) std::ofstream(mark + ".stopped") << "stopped\n";
  };
}

int usage() {
  std::fprintf(stderr,
               "usage: nk_install_child <target> <origin> <public key> <CA file> "
               "[<dialog tool>] [--name=value...]\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  std::signal(SIGPIPE, SIG_IGN);
  const std::string standins = NK_STANDIN_DIR;
  installer::Settings settings;
  settings.target = argv[1];
  settings.release_source = std::string("{\"public_origin\": \"") + argv[2] + "\"}";
  settings.public_key = argv[3];
  settings.tools = {standins + "/osascript", standins + "/sw_vers", standins + "/codesign",
                    standins + "/open", nkupdate::platform::Tools::system().ps};
  settings.agent.extra_ca_file = argv[4];
  settings.agent.connect_timeout = std::chrono::seconds(2);
  settings.agent.read_timeout = std::chrono::seconds(2);
  settings.system_proxy = true;

  std::optional<std::string> dialog;
  std::map<std::string, std::string> options;
  for (int i = 5; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with("--")) {
      if (dialog) return usage();
      dialog = arg;
      continue;
    }
    const auto equals = arg.find('=');
    if (equals == std::string_view::npos) return usage();
    options[std::string(arg.substr(2, equals - 2))] = arg.substr(equals + 1);
  }
  for (const auto& [name, value] : options) {
    if (name == "codesign") {
      settings.tools.codesign = value;
    } else if (name == "ps") {
      settings.tools.ps = value;
    } else if (name == "read-timeout-ms") {
      settings.agent.read_timeout = std::chrono::milliseconds(std::stol(value));
    } else if (name == "hold") {
      const auto colon = value.find(':');
      const auto phase = phase_named(value.substr(0, colon));
      if (colon == std::string::npos || !phase) return usage();
      settings.progress = hold_at(*phase, value.substr(colon + 1));
    } else {
      return usage();
    }
  }

  if (dialog) {
    settings.tools.osascript = *dialog;
    settings.progress_window = true;
    settings.window_grace = std::chrono::milliseconds(100);
    const std::string apps = nkbase::paths::parent(settings.target).value_or(".");
    settings.instance_lock = nkbase::paths::parent(apps).value_or(".") + "/installer.lock";
    return installer::run_and_report(settings);
  }
  auto outcome = installer::run_installer(settings);
  switch (outcome.kind()) {
    case installer::InstallOutcome::Kind::installed:
      return 0;
    case installer::InstallOutcome::Kind::cancelled:
      return 2;
    case installer::InstallOutcome::Kind::interrupted:
      return 128 + outcome.signal();
    case installer::InstallOutcome::Kind::failed:
      break;
  }
  std::fprintf(stderr, "%s\n", outcome.error().full_text().c_str());
  return 1;
}
