#pragma once

// Apart from cli.h so that a program's definition of cli_tools() does not compile the command
// line library.

#include "nkupdate/platform.h"

namespace nkrelease {

// The macOS tools that publish and verify run (codesign). Defined by the program, not the
// library: the system's tools in nkrelease (cli_tools_system.cpp); the stand-ins in the tests'
// build of the command line, so that its tests check stand-in seals on macOS too.
nkupdate::platform::Tools cli_tools();

}  // namespace nkrelease
