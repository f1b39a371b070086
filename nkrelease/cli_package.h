#pragma once

#include <CLI/CLI.hpp>

namespace nkrelease {

// Adds "seal" (--bundle, --identifier) and "package" (--bundle, --out; prints size,
// unpacked_size and sha256, one "name: value" line each). A failing command prints the error
// on standard error and exits with status 1.
void add_package_commands(CLI::App& app);

}  // namespace nkrelease
