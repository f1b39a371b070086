// The tests' nkrelease with another code-signature tool, for tests that stop a command at a
// chosen point (a tool that waits) and signal or kill it there:
//   nk_release_child <codesign tool> <nkrelease arguments...>

#include <cstdio>
#include <string>
#include <vector>

#include "nkrelease/cli_tools.h"
#include "nkrelease/command_line.h"

namespace {

std::string g_codesign;

}  // namespace

namespace nkrelease {

nkupdate::platform::Tools cli_tools() {
  auto tools = nkupdate::platform::Tools::system();
  tools.codesign = g_codesign;
  return tools;
}

}  // namespace nkrelease

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: nk_release_child <codesign tool> <nkrelease arguments...>\n");
    return 64;
  }
  g_codesign = argv[1];
  std::vector<char*> args{argv[0]};
  args.insert(args.end(), argv + 2, argv + argc);
  return nkrelease::run_command_line(static_cast<int>(args.size()), args.data());
}
