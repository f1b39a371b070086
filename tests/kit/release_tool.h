#pragma once

// The built nkrelease program, run as a publisher runs it, and a publisher's working files.

#include <string>
#include <vector>

#include "kit/command.h"
#include "kit/temp_dir.h"

namespace nktest {

// Runs the built nkrelease with `args`.
inline CommandResult nkrelease(const std::vector<std::string>& args) {
  return run_command(NK_RELEASE_PATH, args);
}

// A key pair made with "nkrelease keygen" in `dir`: "release.key" and "public.txt".
struct PublisherKeys {
  explicit PublisherKeys(const TempDir& dir, const std::string& name = "release");
  std::string secret;
  std::string public_key_file;
  // The public key text, without its line feed.
  std::string public_key;
};

// The arguments of "nkrelease publish" for `bundle` with `keys` into `release_dir`.
std::vector<std::string> publish_args(const std::string& bundle, const PublisherKeys& keys,
                                      const std::string& release_dir, const std::string& origin,
                                      const std::string& id);

}  // namespace nktest
