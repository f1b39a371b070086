// nkrelease: the publisher's tool. Each subcommand group lives in its own cli_*.cpp.

#include "nkrelease/command_line.h"

int main(int argc, char** argv) { return nkrelease::run_command_line(argc, argv); }
