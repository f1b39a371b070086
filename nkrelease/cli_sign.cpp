/*
 * Signs a manifest file and puts the resulting document in place, holding the directory as other
 * writers do. run_sign does its reading, signing and checking first; only a document that passes
 * the installer's checks gets as far as the lock. held_directory picks which directory to lock.
 * Failures before the lock end through fail_command, later ones through fail_writing_command,
 * which also handles a stop request.
 */
#include <iostream>
#include <memory>

#include "nkbase/clock.h"
#include "nkbase/fs.h"
#include "nkbase/paths.h"
#include "nkrelease/cli.h"
#include "nkrelease/concerning.h"
#include "nkrelease/release_manifest.h"
#include "nkrelease/sign.h"
#include "release_contract/identity.h"
#include "release_contract/source_checks.h"

namespace nkrelease {
namespace {

struct SignOptions {
  std::string key_path;
  std::string manifest_path;
  std::string origin;
  std::string output_path;
  int lock_wait_seconds = 120;
};

// Gives "." when the path has no parent or an empty one, so that a bare file name such as
// manifest.json maps to the current directory and the lock gets a usable path.
std::string parent_of(const std::string& path) {
  auto parent = nkbase::paths::parent(path).value_or("");
  return parent.empty() ? "." : parent;
}

// The directory a signed document is written into is held as publish holds it: the release
// directory when the document goes to its place there, channels/stable.json, else the
// document's own directory.
std::string held_directory(const std::string& output) {
  const std::string dir = parent_of(output);
  const std::string place = std::string(release_contract::kManifestPath);
  // out/channels/stable.json matches, so its parent out/channels is stripped once more and the
  // directory out is held; out/test.json does not match, and its parent is held as it is. The
  // slash put in front lets a bare channels/stable.json be compared like a longer path.
  if (("/" + output).ends_with(place)) return parent_of(dir);
  return dir;
}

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
  // Checked on its own first, so that a mistyped origin is reported as the origin's fault and not
  // the manifest's.
  if (auto origin = concerning(options.origin, release_contract::check_origin(options.origin));
      !origin)
    fail(origin.error());
  auto document = concerning(options.manifest_path, sign_manifest(*manifest, *keys));
  if (!document) fail(document.error());
  // What an installer would refuse (expired, another channel, a bad release, a package from
  // elsewhere, too large) is not worth publishing.
  auto accepted = concerning(options.manifest_path, check_document(*document, *keys, options.origin,
                                                                   nkbase::clock::seconds_now()));
  if (!accepted) fail(accepted.error());

  // Set up before the lock, so that it is in place during the wait for another writer as well as
  // the write, and outlives the writer.
  StopSignals stop;
  const std::string dir = held_directory(options.output_path);
  // The lambda gives NK_TRY a function to return an error from, since run_sign returns void. Its
  // writer is destroyed when it ends, before a failure or the result is reported.
  auto written = [&]() -> nkupdate::Result<void> {
    auto writer =
        NK_TRY(ReleaseDirWriter::lock(dir, lock_options("sign", dir, options.lock_wait_seconds)));
    // Only after the lock: without it, the work of a writer still running could be taken for
    // leftovers.
    NK_TRY(writer.clear_leftovers());
    return writer.place_bytes(*document, options.output_path);
  }();
  if (!written) fail_writing_command("sign", written.error(), stop);
  std::cout << "wrote " << options.output_path << ": signed, releases " << accepted->releases.size()
            << ", expires " << utc_text(accepted->expires_at) << "\n";
}

}  // namespace

void add_sign_commands(Command& app) {
  auto options = std::make_shared<SignOptions>();
  Command* sign = app.add_subcommand("sign", "Sign a manifest into the document installers read");
  sign->footer(
      "Reads the manifest JSON (format, channel, expires_at, releases) and the secret key;\n"
      "writes the signed document, replacing it atomically (mode 0644). Refuses what an\n"
      "installer would refuse, with its message: an expired manifest, a channel other than\n"
      "\"stable\", an invalid release, a macOS release whose package does not lie under the\n"
      "origin's /releases/ (or has a query), a document over 256 KiB. Holds the release\n"
      "directory (the output's when it is <dir>/channels/stable.json) as publish does. Prints\n"
      "the file written, the number of releases and the expiry. publish does all of this for a\n"
      "bundle; remove takes a release out.\n");
  sign->add_option("--key", options->key_path, "Secret key file (from keygen)")->required();
  sign->add_option("--manifest", options->manifest_path, "Manifest JSON file")->required();
  sign->add_option("--origin", options->origin,
                   "Origin installers are built with, e.g. https://updates.example.com")
      ->required();
  sign->add_option("--output", options->output_path, "Signed document to write")->required();
  add_lock_wait_option(sign, options->lock_wait_seconds);
  sign->callback([options] { run_sign(*options); });
}

}  // namespace nkrelease
