/*
 * Declares keygen, which makes a key pair in memory, writes both files and then prints the public
 * text. The options are parsed into a shared struct that the callback reads later.
 */
#include <iostream>
#include <memory>

#include "nkrelease/cli.h"
#include "nkrelease/keys.h"

namespace nkrelease {

void add_key_commands(Command& app) {
  struct Options {
    std::string secret_path;
    std::string public_path;
  };
  // Shared with the callback, because add_key_commands returns before the command line is parsed.
  auto options = std::make_shared<Options>();
  Command* keygen = app.add_subcommand("keygen", "Make the publisher's Ed25519 key pair");
  keygen->footer(
      "Writes two new files of mode 0600 and refuses to replace either: the secret key, which\n"
      "signs manifests and is never printed (keep it off the web host), and the public key\n"
      "text, which installers are built with (NK_PUBLIC_KEY) and verify reads. Prints the\n"
      "public key text.\n");
  keygen->add_option("--secret-key", options->secret_path, "New file for the secret key")
      ->required();
  keygen->add_option("--public-key", options->public_path, "New file for the public key text")
      ->required();
  keygen->callback([options] {
    KeyPair keys = generate_key_pair();
    auto written = write_key_files(keys, options->secret_path, options->public_path);
    // Throws, so the public key is printed only once write_key_files has succeeded.
    if (!written) fail_command("keygen", written.error());
    std::cout << public_key_text(keys) << "\n";
  });
}

}  // namespace nkrelease
