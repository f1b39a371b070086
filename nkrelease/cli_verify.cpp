#include <iostream>
#include <memory>

#include "nkbase/fs.h"
#include "nkrelease/cli.h"
#include "nkrelease/concerning.h"
#include "nkrelease/release_check.h"

namespace nkrelease {
namespace {

struct VerifyOptions {
  CheckRequest request;
  std::string release_dir;
  std::string public_key_file;
};

void run_verify(VerifyOptions& options) {
  const auto fail = [](const nkupdate::Error& error) { fail_command("verify", error); };
  CheckRequest request = options.request;
  request.tools = cli_tools();
  if (!options.release_dir.empty()) request.release_dir = options.release_dir;
  auto key_text = concerning(options.public_key_file,
                             nkbase::fs::read_whole_file(options.public_key_file, 4096));
  if (!key_text) fail(key_text.error());
  // A bad key file is named as such, not blamed on the manifest.
  if (auto key = concerning(options.public_key_file, nkupdate::manifest::public_key(*key_text));
      !key)
    fail(key.error());
  request.public_key = *key_text;

  auto report = check_published(request);
  if (!report) fail(report.error());
  const auto& release = report->release;
  std::cout << "a Mac with macOS " << request.os_version << " (" << request.arch
            << ") gets release " << release.id << "\n"
            << "version: " << release.version << "\n"
            << "min_os: " << release.min_os << "\n"
            << "url: " << release.url << "\n"
            << "size: " << release.size << "\n"
            << "unpacked_size: " << release.unpacked_size << "\n"
            << "sha256: " << release.sha256 << "\n"
            << "notes: " << release.notes << "\n"
            << "manifest: releases " << report->release_count << ", expires "
            << utc_text(report->expires_at) << "\n"
            << "checked: signature, expiry, channel, selection, download source, size and "
               "digest of "
            << report->package_source << ", unpack, policy markers, code signature\n";
}

}  // namespace

void add_verify_commands(CLI::App& app) {
  auto options = std::make_shared<VerifyOptions>();
  CheckRequest& request = options->request;
  CLI::App* verify =
      app.add_subcommand("verify", "Check a release directory or origin as an installer would");
  verify->footer(
      "Runs the installer's steps up to its bundle checks: fetches channels/stable.json from the\n"
      "origin (or reads it from --release-dir), verifies it with the public key at the current\n"
      "time, selects the release for --os-version and --arch, checks that its address lies\n"
      "under the origin's /releases/, downloads the package (or reads it from the release\n"
      "directory), checks its size and digest, unpacks it into a temporary directory and checks\n"
      "the policy markers and the code signature. Prints the release that Mac would get, or\n"
      "fails with the installer's message naming the file or address. Writes nothing. Run it\n"
      "on the release directory before uploading and on the origin after.\n");
  verify
      ->add_option("--origin", request.origin,
                   "Origin installers are built with, e.g. https://updates.example.com")
      ->required();
  verify->add_option("--public-key", options->public_key_file, "Public key file (from keygen)")
      ->required();
  verify->add_option("--release-dir", options->release_dir,
                     "Read the manifest and packages from this release directory instead of "
                     "fetching them");
  verify->add_option("--ca-file", request.ca_file,
                     "Extra trust anchor (PEM) for a local server, e.g. serve's --cert-out");
  verify->add_option("--os-version", request.os_version, "macOS version of the Mac asked about")
      ->capture_default_str();
  verify->add_option("--arch", request.arch, "Its architecture")->capture_default_str();
  verify->callback([options] { run_verify(*options); });
}

}  // namespace nkrelease
