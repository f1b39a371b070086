// The serve command alone, for benchmarks run before the publisher's CLI carries it.

#include <CLI/CLI.hpp>

#include "cli_serve.h"

int main(int argc, char** argv) {
  CLI::App app("local HTTPS release server");
  app.require_subcommand(1);
  nkrelease::add_serve_commands(app);
  CLI11_PARSE(app, argc, argv);
  return 0;
}
