#pragma once

namespace nkrelease {

// The nkrelease command line: parses `argv`, runs the one command it names (its checks run the
// program's cli_tools()) and returns the exit status (0, or 1 after printing why).
int run_command_line(int argc, char** argv);

}  // namespace nkrelease
