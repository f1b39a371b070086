/*
 * Turns a remove command line into a RemoveRequest, has remove_release rewrite the signed manifest
 * and prints what changed. Options are parsed into a shared RemoveOptions, and the callback
 * completes a copy with the lifetime and lock settings before the call. StopSignals is set up
 * ahead of the write, so that a failure can be told apart from an interruption.
 */
#include <iostream>
#include <memory>

#include "nkrelease/cli.h"
#include "nkrelease/remove.h"

namespace nkrelease {
namespace {

struct RemoveOptions {
  RemoveRequest request;
  int lifetime_days = 30;
  int lock_wait_seconds = 120;
};

// Names the manifest as the one file to upload; the package address is printed so that the
// publisher knows which file remains.
void print_report(const RemoveReport& report, const std::string& release_dir) {
  const auto& release = report.removed;
  std::cout << "removed release " << release.id << " (version " << release.version << ")\n"
            << "wrote " << release_dir << "/" << report.manifest_file << ": signed, releases "
            << report.release_count << ", expires " << utc_text(report.expires_at) << "\n"
            << "upload " << report.manifest_file << " (Cache-Control: max-age=60); the package "
            << release.url << " stays, as caches may still serve the manifest that lists it\n";
}

}  // namespace

void add_remove_commands(Command& app) {
  auto options = std::make_shared<RemoveOptions>();
  // A shorthand for the declarations below; the callback does not use it but goes through the
  // shared pointer, which outlives this function.
  RemoveRequest& request = options->request;
  Command* remove =
      app.add_subcommand("remove", "Take a release out of a release directory's manifest");
  remove->footer(
      "Reads channels/stable.json of the release directory (it must verify with the key),\n"
      "takes out every release of --id, signs the rest with a fresh expiry and checks it as an\n"
      "installer would (the origin, every release's rules and package address, 256 KiB at\n"
      "most), then replaces the manifest atomically (mode 0644). The packages stay. Refuses\n"
      "an id that is not listed; then nothing is written. Holds the release directory as\n"
      "publish does. Prints what it removed and wrote. Reads the secret key; never prints it.\n");
  remove->add_option("--release-dir", request.release_dir, "Release directory")->required();
  remove->add_option("--key", request.secret_key_file, "Secret key file (from keygen)")->required();
  remove
      ->add_option("--origin", request.origin,
                   "Origin installers are built with, e.g. https://updates.example.com")
      ->required();
  remove->add_option("--id", request.id, "Build identifier of the release to take out")->required();
  add_expiry_option(remove, options->lifetime_days);
  add_lock_wait_option(remove, options->lock_wait_seconds);
  remove->callback([options] {
    RemoveRequest request = options->request;
    // Converted here, not at declaration, because the values are known only after parsing: 30
    // becomes a lifetime of 30 days.
    request.lifetime = std::chrono::days(options->lifetime_days);
    request.lock = lock_options("remove", request.release_dir, options->lock_wait_seconds);
    warn_if_key_exposed("remove", request.secret_key_file);
    StopSignals stop;
    auto report = remove_release(request);
    // Throws on failure, so *report below is read only when it holds a value.
    if (!report) fail_writing_command("remove", report.error(), stop);
    print_report(*report, request.release_dir);
  });
}

}  // namespace nkrelease
