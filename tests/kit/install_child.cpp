// The installer's plan in a process of its own, pointed at a test's release server, for tests
// that kill it part-way:
//   nk_install_child <target> <origin> <public key> <CA file> [<dialog tool>]
// The consent comes from the stand-in's NKDESK_STANDIN_CONSENT; the data directory from
// NKDESK_DATA_DIR; the proxy, as in the program, from the environment or the system's settings
// (off macOS the stand-in file that NKDESK_STANDIN_PROXY_SETTINGS names). Exit 0 installed, 1
// failed (the error's text on standard error), 2 cancelled. With a dialog tool, that tool asks for
// consent and shows the alert, and the run is the whole program's (its progress line, its one line
// on standard error, its exit status).

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "installer/entry.h"
#include "installer/plan.h"
#include "installer/settings.h"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: nk_install_child <target> <origin> <public key> <CA file> "
                 "[<dialog tool>]\n");
    return 64;
  }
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
  if (argc == 6) {
    settings.tools.osascript = argv[5];
    return installer::run_and_report(settings);
  }
  auto outcome = installer::run_installer(settings);
  switch (outcome.kind()) {
    case installer::InstallOutcome::Kind::installed:
      return 0;
    case installer::InstallOutcome::Kind::cancelled:
      return 2;
    case installer::InstallOutcome::Kind::failed:
      break;
  }
  std::fprintf(stderr, "%s\n", outcome.error().full_text().c_str());
  return 1;
}
