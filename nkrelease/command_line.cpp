#include "nkrelease/command_line.h"

#include <iostream>
#include <string_view>
#include <utility>

#include "nkrelease/cli.h"

namespace nkrelease {

int run_command_line(int argc, char** argv) {
  CLI::App app("nkrelease: the publisher's tool for NorvakAI助手 releases");
  app.footer(
      "A release: keygen once, then publish each bundle into a release directory, verify it,\n"
      "upload it (packages first, channels/stable.json last) and verify the origin.\n"
      "Run \"nkrelease <command> --help\" for what a command reads, writes and prints.\n");
  app.require_subcommand(1);
  add_key_commands(app);
  add_publish_commands(app);
  add_remove_commands(app);
  add_verify_commands(app);
  add_sign_commands(app);
  add_package_commands(app);
  add_serve_commands(app);
  // CLI11 would report an unknown command as a missing one.
  const auto named = [&](const CLI::App* command) { return command->check_name(argv[1]); };
  if (argc > 1 && !std::string_view(argv[1]).starts_with("-") &&
      std::as_const(app).get_subcommands(named).empty()) {
    std::cerr << "nkrelease: unknown command \"" << argv[1]
              << "\"; run \"nkrelease --help\" for the commands\n";
    return 1;
  }
  CLI11_PARSE(app, argc, argv);
  return 0;
}

}  // namespace nkrelease
