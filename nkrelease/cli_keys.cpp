#include <iostream>
#include <memory>

#include "nkrelease/cli.h"
#include "nkrelease/keys.h"

namespace nkrelease {

void add_key_commands(CLI::App& app) {
  struct Options {
    std::string secret_path;
    std::string public_path;
  };
  auto options = std::make_shared<Options>();
  CLI::App* keygen = app.add_subcommand("keygen", "Generate an Ed25519 key pair");
  keygen->add_option("--secret-key", options->secret_path, "New file for the secret key")
      ->required();
  keygen->add_option("--public-key", options->public_path, "New file for the public key text")
      ->required();
  keygen->callback([options] {
    KeyPair keys = generate_key_pair();
    auto written = write_key_files(keys, options->secret_path, options->public_path);
    if (!written) {
      // CLI11 does not print the text of a RuntimeError.
      std::cerr << "nkrelease keygen: " << written.error().full_text() << "\n";
      throw CLI::RuntimeError(1);
    }
    std::cout << public_key_text(keys) << "\n";
  });
}

}  // namespace nkrelease
