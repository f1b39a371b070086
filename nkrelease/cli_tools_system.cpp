/*
 * Gives publish and verify the tools of the running system.
 */
#include "nkrelease/cli_tools.h"

namespace nkrelease {

nkupdate::platform::Tools cli_tools() { return nkupdate::platform::Tools::system(); }

}  // namespace nkrelease
