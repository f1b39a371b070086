/*
 * Turns a publish command line into a PublishRequest, runs it and reports the outcome. Options are
 * parsed straight into the request, except for the version, lifetime and lock wait, which go into
 * plain fields and are carried over in the callback, once parsing is done. The callback then warns
 * about the key file, sets up StopSignals, publishes and prints the report. A failure leaves
 * through fail_writing_command, so the report covers successful runs only.
 */
#include <iostream>
#include <memory>

#include "nkrelease/cli.h"
#include "nkrelease/keys.h"
#include "nkrelease/publish.h"
#include "nkrelease/stop_signals.h"

namespace nkrelease {
namespace {

struct PublishOptions {
  PublishRequest request;
  std::string version;
  int lifetime_days = 30;
  int lock_wait_seconds = 120;
};

void print_report(const PublishReport& report, const std::string& release_dir) {
  const auto& release = report.release;
  // The manifest goes last because it lists the package: uploaded first, it would send installers
  // to a package the host does not have yet. The cache times follow the same split: 31536000
  // seconds is 365 days for the package, while the manifest, which is rewritten by each publish,
  // is kept for 60 seconds.
  std::cout << (report.replaced_release ? "replaced" : "added") << " release " << release.id
            << " (version " << release.version << ", macOS " << release.min_os << " or later, "
            << release.arch << ")\n"
            << "wrote " << release_dir << "/" << report.package_file << ": " << release.size
            << " bytes, unpacked " << release.unpacked_size << ", sha256 " << release.sha256 << "\n"
            << "wrote " << release_dir << "/" << report.manifest_file << ": signed, releases "
            << report.release_count << ", expires " << utc_text(report.expires_at) << "\n"
            << "upload in this order, packages first and the manifest last:\n"
            << "  1. " << report.package_file
            << "  (Cache-Control: public, max-age=31536000, immutable)\n"
            << "  2. " << report.manifest_file << "  (Cache-Control: max-age=60)\n";
  // Matters because of the immutable header above: a cache may keep the old bytes for up to 365
  // days.
  if (report.replaced_package)
    std::cout << "note: another package was already at " << report.package_file
              << "; caches that hold it serve a package whose digest no longer matches until "
                 "they drop it\n";
}

}  // namespace

void add_publish_commands(Command& app) {
  auto options = std::make_shared<PublishOptions>();
  // The parser keeps references into *options, so the struct must outlive this function; the
  // callback's copy of the shared pointer sees to that.
  PublishRequest& request = options->request;
  Command* publish = app.add_subcommand("publish", "Publish a bundle into a release directory");
  publish->footer(
      "Checks the bundle as the installer does (policy markers for the version, code signature\n"
      "through codesign or its stand-in), builds releases/<version>/release.zip, checks the\n"
      "package with the installer's unpack rules, puts the release into channels/stable.json\n"
      "(replacing the release of the same id, keeping the others in order), signs it with a\n"
      "fresh expiry and checks it as an installer would. Refuses anything an installer would\n"
      "refuse, with its message; then nothing is written. Otherwise replaces the package and\n"
      "then the manifest atomically (mode 0644). Prints what it wrote and the upload order.\n"
      "Reads the secret key; never prints it, and warns when other users may read its file.\n"
      "Holds the release directory while it works: a second writer waits up to --lock-wait\n"
      "seconds. Work in progress lies in a hidden .nkrelease-staging-* directory at the top of\n"
      "the release directory; SIGINT or SIGTERM removes it, and the next writer removes one\n"
      "that a killed run left.\n");
  publish->add_option("--bundle", request.bundle, "Application bundle directory")->required();
  publish->add_option("--key", request.secret_key_file, "Secret key file (from keygen)")
      ->required();
  publish
      ->add_option("--release-dir", request.release_dir,
                   "Release directory: the tree the host serves (created when missing)")
      ->required();
  publish
      ->add_option("--origin", request.origin,
                   "Origin installers are built with, e.g. https://updates.example.com")
      ->required();
  publish->add_option("--id", request.id, "Build identifier (letters, digits, - and _)")
      ->required();
  publish->add_option("--version", options->version,
                      "Version; default: CFBundleShortVersionString of Contents/Info.plist");
  publish->add_option("--min-os", request.min_os, "Lowest macOS version")->capture_default_str();
  publish->add_option("--min-launcher", request.min_launcher, "Lowest launcher version")
      ->capture_default_str();
  publish->add_option("--notes", request.notes, "Release notes");
  add_expiry_option(publish, options->lifetime_days);
  add_lock_wait_option(publish, options->lock_wait_seconds);
  publish->callback([options] {
    // Works on a copy, so the parsed options stay as they were given.
    PublishRequest request = options->request;
    request.tools = cli_tools();
    // Left alone when --version is missing, so that publish can take the bundle's own version.
    if (!options->version.empty()) request.version = options->version;
    request.lifetime = std::chrono::days(options->lifetime_days);
    request.lock = lock_options("publish", request.release_dir, options->lock_wait_seconds);
    warn_if_key_exposed("publish", request.secret_key_file);
    // Must exist before publish starts writing and live until fail_writing_command has used it.
    StopSignals stop;
    // Qualified because publish alone names the Command pointer of the enclosing function here.
    auto report = nkrelease::publish(request);
    if (!report) fail_writing_command("publish", report.error(), stop);
    print_report(*report, request.release_dir);
  });
}

}  // namespace nkrelease
