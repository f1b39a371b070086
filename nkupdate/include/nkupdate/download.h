#pragma once

#include <chrono>
#include <string>

#include "nkupdate/error.h"
#include "nkupdate/manifest.h"

namespace nkupdate::download {

// The agent's settings. The defaults are the production values; only tests and local builds
// add a trust anchor or shorten the time-outs.
struct AgentOptions {
  // Extra PEM trust anchor file, added to the system's trust store. Empty: none.
  std::string extra_ca_file;
  std::chrono::milliseconds connect_timeout{15'000};
  // Longest wait for any data from the server.
  std::chrono::milliseconds read_timeout{30'000};
};

}  // namespace nkupdate::download
