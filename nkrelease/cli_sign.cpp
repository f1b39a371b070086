#include <chrono>
#include <iostream>
#include <memory>

#include "nkbase/fs.h"
#include "nkrelease/cli.h"
#include "nkrelease/concerning.h"
#include "nkrelease/served_file.h"
#include "nkrelease/sign.h"
#include "release_contract/manifest_checks.h"

namespace nkrelease {
namespace {

struct SignOptions {
  std::string key_path;
  std::string manifest_path;
  std::string output_path;
};

void run_sign(const SignOptions& options) {
  const auto fail = [](const nkupdate::Error& error) { fail_command("sign", error); };
  // A signed document holds the manifest in Base64, so a larger manifest could never be served.
  auto text = concerning(
      options.manifest_path,
      nkbase::fs::read_whole_file(options.manifest_path, nkupdate::manifest::kMaxDocumentSize));
  if (!text) fail(text.error());
  auto manifest = concerning(options.manifest_path, nkupdate::manifest::parse_manifest(*text));
  if (!manifest) fail(manifest.error());
  auto keys = read_secret_key_file(options.key_path);
  if (!keys) fail(keys.error());
  auto document = concerning(options.manifest_path, sign_manifest(*manifest, *keys));
  if (!document) fail(document.error());
  // What an installer would refuse (expired, another channel, a bad release, too large) is not
  // worth publishing.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  auto accepted = concerning(options.manifest_path, release_contract::verify_manifest(
                                                        public_key_text(*keys), *document, now));
  if (!accepted) fail(accepted.error());
  if (auto written = write_served_file(options.output_path, *document); !written)
    fail(written.error());
  std::cout << "wrote " << options.output_path << ": signed, releases " << accepted->releases.size()
            << ", expires " << utc_text(accepted->expires_at) << "\n";
}

}  // namespace

void add_sign_commands(CLI::App& app) {
  auto options = std::make_shared<SignOptions>();
  CLI::App* sign = app.add_subcommand("sign", "Sign a manifest into the document installers read");
  sign->footer(
      "Reads the manifest JSON (format, channel, expires_at, releases) and the secret key;\n"
      "writes the signed document, replacing it atomically (mode 0644). Refuses what an\n"
      "installer would refuse, with its message: an expired manifest, a channel other than\n"
      "\"stable\", an invalid release, a document over 256 KiB. Prints the file written, the\n"
      "number of releases and the expiry. publish does all of this for a bundle.\n");
  sign->add_option("--key", options->key_path, "Secret key file (from keygen)")->required();
  sign->add_option("--manifest", options->manifest_path, "Manifest JSON file")->required();
  sign->add_option("--output", options->output_path, "Signed document to write")->required();
  sign->callback([options] { run_sign(*options); });
}

}  // namespace nkrelease
