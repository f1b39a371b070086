/*
 * Builds the whole nkrelease command line and runs it; the commands must be added before run,
 * which does the parsing.
 */
#include "nkrelease/command_line.h"

#include "nkrelease/cli.h"

namespace nkrelease {

int run_command_line(int argc, char** argv) {
  CommandLine line(
      "nkrelease: the publisher's tool for NorvakAI助手 releases",
      "A release: keygen once, then publish each bundle into a release directory, verify it,\n"
      "upload it (packages first, channels/stable.json last) and verify the origin.\n"
      "Run \"nkrelease <command> --help\" for what a command reads, writes and prints.\n");
  // line owns the commands and, through their callbacks, the option structs, so it must live until
  // run returns.
  add_key_commands(line);
  add_publish_commands(line);
  add_remove_commands(line);
  add_verify_commands(line);
  add_sign_commands(line);
  add_package_commands(line);
  add_serve_commands(line);
  return line.run(argc, argv);
}

}  // namespace nkrelease
