#pragma once

// Subcommand groups of the nkrelease command line; main.cpp adds each group.

#include <CLI/CLI.hpp>

namespace nkrelease {

// "keygen": a new key pair into two new files of mode 0600; prints the public key text only.
void add_key_commands(CLI::App& app);
// "sign": a manifest JSON file into the signed document served to installers.
void add_sign_commands(CLI::App& app);
// "seal" (--bundle, --identifier) and "package" (--bundle, --out; prints size, unpacked_size
// and sha256, one "name: value" line each). A failing command prints the error on standard
// error and exits with status 1.
void add_package_commands(CLI::App& app);
// "serve": the local HTTPS release server for demos and benchmarks.
void add_serve_commands(CLI::App& app);

}  // namespace nkrelease
