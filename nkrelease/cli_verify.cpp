/*
 * Checks published releases and prints what a given Mac would get. run_verify completes a copy of
 * the parsed request with the tools, the optional release directory and the public key text, then
 * leaves the checking to check_published. It takes no lock and sets up no StopSignals, unlike the
 * writing commands. The report is printed only after success, as fail throws through fail_command.
 */
#include <iostream>
#include <memory>

#include "nkbase/fs.h"
#include "nkrelease/cli.h"
#include "nkrelease/concerning.h"
#include "nkrelease/release_check.h"

namespace nkrelease {
namespace {

// release_dir and public_key_file are kept apart from the request because they need a step first:
// one may be missing, the other names a file whose text is wanted.
struct VerifyOptions {
  CheckRequest request;
  std::string release_dir;
  std::string public_key_file;
};

void run_verify(VerifyOptions& options) {
  const auto fail = [](const nkupdate::Error& error) { fail_command("verify", error); };
  CheckRequest request = options.request;
  request.tools = cli_tools();
  // Set only when given: a request without it makes check_published fetch from the origin instead.
  if (!options.release_dir.empty()) request.release_dir = options.release_dir;
  // The limit of 4096 bytes keeps a wrong path, say to a package, from being read whole.
  auto key_text = concerning(options.public_key_file,
                             nkbase::fs::read_whole_file(options.public_key_file, 4096));
  if (!key_text) fail(key_text.error());
  // A bad key file is named as such, not blamed on the manifest.
  if (auto key = concerning(options.public_key_file, nkupdate::manifest::public_key(*key_text));
      !key)
    fail(key.error());
  // The request carries the text, not the key parsed above; that parse serves only to catch a bad
  // file early.
  request.public_key = *key_text;

  auto report = check_published(request);
  if (!report) fail(report.error());
  const auto& release = report->release;
  // The line "checked: signature, expiry, channel, selection" and the list of checks after each
  // package are fixed text, true only because check_published succeeded; keep them in step when
  // its checks change.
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
            << "checked: signature, expiry, channel, selection\n"
            << "checked " << report->packages.size() << " packages:\n";
  for (const auto& package : report->packages)
    std::cout << "  " << package.id << ": download source, size and digest of " << package.source
              << ", unpack, policy markers, code signature\n";
  // Printed only when there are such releases, so that the count of packages above is not read as
  // the whole manifest.
  if (report->other_platforms != 0)
    std::cout << "not checked: " << report->other_platforms
              << " releases for other platforms, which this installer never picks\n";
}

}  // namespace

void add_verify_commands(Command& app) {
  auto options = std::make_shared<VerifyOptions>();
  // Options write into the shared struct through this reference; the callback keeps the struct
  // alive until parsing is over.
  CheckRequest& request = options->request;
  Command* verify =
      app.add_subcommand("verify", "Check a release directory or origin as an installer would");
  verify->footer(
      "Runs the installer's steps up to its bundle checks: fetches channels/stable.json from the\n"
      "origin (or reads it from --release-dir), verifies it with the public key at the current\n"
      "time and selects the release for --os-version and --arch. Then, for every macOS release\n"
      "listed (any of which some Mac may pick), checks that its address lies under the origin's\n"
      "/releases/, downloads the package (or reads it from the release directory), checks its\n"
      "size and digest, unpacks it into a temporary directory and checks the policy markers\n"
      "and the code signature. Prints the release that Mac would get and the packages checked,\n"
      "or fails with the installer's message naming the file or address. Writes nothing. Run\n"
      "it on the release directory before uploading and on the origin after.\n");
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
