#pragma once

#include <CLI/CLI.hpp>

namespace nkrelease {

// Adds "serve": the local HTTPS release server for demos and benchmarks.
void add_serve_commands(CLI::App& app);

}  // namespace nkrelease
