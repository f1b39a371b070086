#include "nkrelease/cli.h"

#include <cstdio>
#include <memory>

#include "nkrelease/package.h"
#include "nkrelease/seal.h"

namespace nkrelease {
namespace {

struct PackageOptions {
  std::string bundle;
  std::string identifier = "voz.ovizizoved.are";
  std::string out;
};

[[noreturn]] void fail_with(const nkupdate::Error& error) {
  std::fprintf(stderr, "nkrelease: %s\n", error.full_text().c_str());
  throw CLI::RuntimeError(1);
}

}  // namespace

void add_package_commands(CLI::App& app) {
  auto options = std::make_shared<PackageOptions>();

  auto* seal = app.add_subcommand("seal", "Write the stand-in code seal into a bundle");
  seal->add_option("--bundle", options->bundle, "Bundle directory")->required();
  seal->add_option("--identifier", options->identifier, "Bundle identifier")->capture_default_str();
  seal->callback([options] {
    if (auto sealed = write_seal(options->bundle, options->identifier); !sealed)
      fail_with(sealed.error());
  });

  auto* package = app.add_subcommand("package", "Build the release package ZIP of a bundle");
  package->add_option("--bundle", options->bundle, "Bundle directory")->required();
  package->add_option("--out", options->out, "Package file to write")->required();
  package->callback([options] {
    auto info = build_package(options->bundle, options->out);
    if (!info) fail_with(info.error());
    std::printf("size: %llu\nunpacked_size: %llu\nsha256: %s\n",
                static_cast<unsigned long long>(info->size),
                static_cast<unsigned long long>(info->unpacked_size), info->sha256.c_str());
  });
}

}  // namespace nkrelease
