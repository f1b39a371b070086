// nk_policy_marker <version>: prints the policy marker a stable release of <version> carries in
// each executable, for the scripts that build bundles (the demo, the benchmarks, the macOS release
// smoke run).

#include <cstdio>

#include "release_contract/identity.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: nk_policy_marker <version>\n");
    return 2;
  }
  std::printf("%s\n", release_contract::policy_marker(argv[1]).c_str());
  return 0;
}
