#pragma once

// Subcommand groups of the nkrelease command line; main.cpp adds each group. Every command
// prints its result on standard output; a failing command prints "nkrelease <command>: " and the
// error, which names the file or address it concerns, on standard error and exits with status 1.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

#include "nkupdate/error.h"
#include "nkupdate/platform.h"

namespace nkrelease {

// "keygen": a new key pair into two new files of mode 0600; prints the public key text only.
void add_key_commands(CLI::App& app);
// "sign": a manifest JSON file into the signed document served to installers.
void add_sign_commands(CLI::App& app);
// "seal" and "package": the low-level steps that "publish" runs with the installer's checks.
void add_package_commands(CLI::App& app);
// "publish": a bundle into a release directory, checked as installers check it.
void add_publish_commands(CLI::App& app);
// "verify": a release directory or origin, as an installer sees it.
void add_verify_commands(CLI::App& app);
// "serve": the local HTTPS release server for tests and demos.
void add_serve_commands(CLI::App& app);

// The macOS tools that publish and verify run (codesign). Defined by the program, not the
// library: the system's tools in nkrelease (cli_tools_system.cpp); the stand-ins in the tests'
// build of the command line, so that its tests check stand-in seals on macOS too.
nkupdate::platform::Tools cli_tools();

// Prints "nkrelease <command>: <error>" on standard error and ends the command with status 1.
[[noreturn]] void fail_command(const std::string& command, const nkupdate::Error& error);

// `seconds` since the epoch as "YYYY-MM-DD hh:mm:ss UTC".
std::string utc_text(std::int64_t seconds);

}  // namespace nkrelease
