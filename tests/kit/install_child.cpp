// The installer's plan in a process of its own, pointed at a test's release server, for tests
// that kill it part-way:
//   nk_install_child <target> <origin> <public key> <CA file> [<dialog tool>]
// The consent comes from the stand-in's NKDESK_STANDIN_CONSENT; the data directory from
// NKDESK_DATA_DIR. Exit 0 installed, 1 failed (the error's text on standard error), 2 cancelled.
// With a dialog tool, that tool asks for consent, draws the progress window and shows the alert,
// and the run is the whole program's (its progress line and window, its one line on standard
// error, its exit status), one at a time per lock file "installer.lock" beside the installation
// directory.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "installer/entry.h"
#include "installer/plan.h"
#include "installer/settings.h"
#include "nkbase/paths.h"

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
  if (argc == 6) {
    settings.tools.osascript = argv[5];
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
    case installer::InstallOutcome::Kind::failed:
      break;
  }
  std::fprintf(stderr, "%s\n", outcome.error().full_text().c_str());
  return 1;
}
