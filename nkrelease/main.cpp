// nkrelease: the publisher's tool. Each subcommand group lives in its own cli_*.cpp.

#include "nkrelease/cli.h"

int main(int argc, char** argv) {
  CLI::App app("nkrelease: keys, packages and signed manifests for NorvakAI助手");
  app.require_subcommand(1);
  nkrelease::add_key_commands(app);
  nkrelease::add_sign_commands(app);
  nkrelease::add_package_commands(app);
  nkrelease::add_serve_commands(app);
  CLI11_PARSE(app, argc, argv);
  return 0;
}
