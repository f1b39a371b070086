/*
 * Declares seal, which writes a seal into a bundle, and package, which turns a bundle into a ZIP
 * and prints its figures. Both fill one shared PackageOptions, which the stored callbacks keep
 * alive until parsing runs one of them. Each callback hands the error it gets to fail_command,
 * which throws, so a failed command prints no results.
 */
#include <iostream>
#include <memory>

#include "nkrelease/cli.h"
#include "nkrelease/package.h"
#include "nkrelease/seal.h"
#include "release_contract/identity.h"

namespace nkrelease {
namespace {

// Both commands bind --bundle to the same field; that works because a command line names exactly
// one command. identifier serves seal only, out package only.
struct PackageOptions {
  std::string bundle;
  std::string identifier = release_contract::kBundleIdentifier;
  std::string out;
};

}  // namespace

void add_package_commands(Command& app) {
  auto options = std::make_shared<PackageOptions>();

  auto* seal = app.add_subcommand("seal", "Write the stand-in code seal into a bundle");
  seal->footer(
      "Writes Contents/_CodeSignature/CodeResources into an existing bundle directory: the\n"
      "identifier and the SHA-256 of every file, which the codesign stand-in checks on systems\n"
      "other than macOS (on macOS, sign with codesign instead). Prints nothing.\n");
  seal->add_option("--bundle", options->bundle, "Bundle directory")->required();
  // Not required: without it write_seal is given kBundleIdentifier, which --help shows as the
  // default.
  seal->add_option("--identifier", options->identifier, "Bundle identifier")->capture_default_str();
  seal->callback([options] {
    if (auto sealed = write_seal(options->bundle, options->identifier); !sealed)
      fail_command("seal", sealed.error());
  });

  auto* package = app.add_subcommand("package", "Build the release package ZIP of a bundle");
  package->footer(
      "Writes the ZIP of the bundle's files under \"payload/\" without checking them; publish\n"
      "builds the package and checks bundle and package as an installer does. Prints size,\n"
      "unpacked_size and sha256, one \"name: value\" line each.\n");
  package->add_option("--bundle", options->bundle, "Bundle directory")->required();
  package->add_option("--out", options->out, "Package file to write")->required();
  package->callback([options] {
    auto info = build_package(options->bundle, options->out);
    if (!info) fail_command("package", info.error());
    std::cout << "size: " << info->size << "\nunpacked_size: " << info->unpacked_size
              << "\nsha256: " << info->sha256 << "\n";
  });
}

}  // namespace nkrelease
