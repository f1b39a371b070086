#include <csignal>

#include "installer/entry.h"
#include "installer/settings.h"

int main() {
  // A write to a closed pipe or connection must be an ordinary error, not the end.
  std::signal(SIGPIPE, SIG_IGN);
  return installer::run_and_report(installer::Settings::builtin());
}
