#include "kit/check_gate.h"

#include <unistd.h>

#include <thread>

#include "kit/fake_tools.h"
#include "kit/file_facts.h"

namespace nktest {

PackageCheckGate::PackageCheckGate(const TempDir& dir)
    : tool_(dir.join("gated-codesign")), gate_(dir.join("gate")), marks_(dir.join("reached.")) {
  write_file(gate_, "");
  write_script(tool_,
               "for last in \"$@\"; do :; done\n"
               "case \"$last\" in */NkDeskLink.app)\n"
               "  if [ -e '" +
                   gate_ +
                   "' ]; then\n"
                   "    : > '" +
                   marks_ +
                   "'$PPID\n"
                   "    while [ -e '" +
                   gate_ +
                   "' ]; do sleep 0.01; done\n"
                   "  fi;;\n"
                   "esac\n"
                   "exec '" +
                   standin_tools().codesign + "' \"$@\"\n");
}

bool PackageCheckGate::reached(pid_t pid) const { return exists(marks_ + std::to_string(pid)); }

void PackageCheckGate::open() { ::unlink(gate_.c_str()); }

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace nktest
