// The tests' build of the nkrelease command line checks seals with the codesign stand-in, on
// macOS too, where the bundles the tests make carry the stand-in's seal, not Apple's signature.

#include "nkrelease/cli_tools.h"

namespace nkrelease {

nkupdate::platform::Tools cli_tools() {
  const std::string dir = NK_STANDIN_DIR;
  auto tools = nkupdate::platform::Tools::system();
  tools.codesign = dir + "/codesign";
  return tools;
}

}  // namespace nkrelease
