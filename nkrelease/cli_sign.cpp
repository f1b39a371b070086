#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "nkrelease/cli.h"
#include "nkrelease/sign.h"

namespace nkrelease {
namespace {

[[noreturn]] void fail_with(const std::string& message) {
  // CLI11 does not print the text of a RuntimeError.
  std::cerr << "nkrelease sign: " << message << "\n";
  throw CLI::RuntimeError(1);
}

}  // namespace

void add_sign_commands(CLI::App& app) {
  struct Options {
    std::string key_path;
    std::string manifest_path;
    std::string output_path;
  };
  auto options = std::make_shared<Options>();
  CLI::App* sign = app.add_subcommand("sign", "Sign a manifest into the served document");
  sign->add_option("--key", options->key_path, "Secret key file")->required();
  sign->add_option("--manifest", options->manifest_path, "Manifest JSON file")->required();
  sign->add_option("--output", options->output_path, "Signed document to write")->required();
  sign->callback([options] {
    std::ifstream in(options->manifest_path, std::ios::binary);
    if (!in) fail_with("cannot read " + options->manifest_path);
    std::stringstream text;
    text << in.rdbuf();
    auto manifest = nkupdate::manifest::parse_manifest(text.str());
    if (!manifest) fail_with(options->manifest_path + ": " + manifest.error().full_text());
    // A release that installers would refuse is better caught before it is published.
    for (const auto& release : manifest->releases) {
      if (auto valid = release.validate(); !valid)
        fail_with("release \"" + release.id + "\": " + valid.error().full_text());
    }
    auto keys = read_secret_key_file(options->key_path);
    if (!keys) fail_with(options->key_path + ": " + keys.error().full_text());
    auto document = sign_manifest(*manifest, *keys);
    if (!document) fail_with(document.error().full_text());
    if (document->size() > nkupdate::manifest::kMaxDocumentSize)
      fail_with("signed document exceeds " + std::to_string(nkupdate::manifest::kMaxDocumentSize) +
                " bytes");
    std::ofstream out(options->output_path, std::ios::binary | std::ios::trunc);
    out << *document;
    if (!out.flush()) fail_with("cannot write " + options->output_path);
  });
}

}  // namespace nkrelease
