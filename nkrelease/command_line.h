#pragma once

#include "nkupdate/platform.h"

namespace nkrelease {

// The nkrelease command line: parses `argv`, runs the one command it names with `tools` as the
// system tools its checks run, and returns the exit status (0, or 1 after printing why).
int run_command_line(int argc, char** argv, const nkupdate::platform::Tools& tools);

}  // namespace nkrelease
