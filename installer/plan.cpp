#include "installer/plan.h"

#include <functional>
#include <optional>

#include "installer/fixed_values.h"
#include "installer/install_paths.h"
#include "installer/path_exists.h"
#include "installer/placement.h"
#include "installer/recovery.h"
#include "installer/staging.h"
#include "installer/steps.h"
#include "nkbase/fs.h"
#include "nkbase/json.h"
#include "nkbase/paths.h"
#include "nkbase/process.h"
#include "nkbase/stop.h"
#include "release_contract/identity.h"

namespace installer {
namespace {

using nkupdate::Result;

void report_install_step(const Settings& settings, std::uint64_t step) {
  if (settings.progress)
    settings.progress({nkupdate::progress::Phase::install, step, kInstallSteps, 0});
}

// A safe point between steps: a stop asked for ends the run here, before the next step starts.
Result<void> not_stopped() {
  if (nkbase::stop::requested()) return nkupdate::fail(nkbase::stop::stopped());
  return {};
}

// A dead run's staging directory that may hold the only copy of the installation: one that a
// swap had moved aside to "previous" when the run was killed.
std::function<bool(const std::string&)> stranded_installations(const Settings& settings) {
  return [&settings](const std::string& staging_dir) {
    return replaced_installation_stranded(settings, staging_dir);
  };
}

Result<std::string> installation_directory(const std::string& target) {
  std::string dir = nkbase::paths::parent(target).value_or("");
  if (dir.empty() || dir.front() != '/') return nkupdate::fail(fixed::kNoInstallDirectory);
  NK_TRY(nkbase::fs::create_directories(dir));
  return dir;
}

// Recovery when an installation exists, then placement under its locks. The locks go first,
// then the list, on every way out.
Result<void> place(const Settings& settings, const std::string& bundle,
                   const std::string& staging_dir) {
  const auto existing = existing_bundles(settings.target, legacy_bundles(settings.target));
  std::optional<RecoveryGuard> guard;
  if (!existing.empty()) guard.emplace(NK_TRY(recover_before_reinstall(existing, settings)));
  // 取消 goes first, then the last point at which a stop leaves the installation as it was: no
  // cancel can slip in between.
  report_install_step(settings, kSwapBegins);
  NK_TRY(not_stopped());
  return place_bundle(settings, bundle, staging_dir);
}

// Download, checks and placement inside a staging directory that is gone, with the backup of
// a replaced installation, when this returns.
Result<void> stage_and_place(const Settings& settings, const std::string& install_dir,
                             const nkupdate::manifest::Release& release) {
  auto staging = NK_TRY(StagingDirectory::create(install_dir));
  const std::string package = staging.join(release_contract::kPackageName);
  NK_TRY(download_package(settings, release, package));
  NK_TRY(not_stopped());
  const std::string bundle = staging.join(release_contract::kBundleName);
  NK_TRY(unpack_and_verify(settings, release, package, bundle));
  NK_TRY(not_stopped());
  report_install_step(settings, 0);
  // Kept until placement is known not to have stranded a replaced installation in it: an
  // exception thrown on the way (an allocation failure building an error) must not remove the
  // only copy of the old installation while it unwinds.
  staging.keep();
  auto placed = place(settings, bundle, staging.path());
  staging.keep(!placed && replaced_installation_stranded(settings, staging.path()));
  // Now that a new installation is in place, a stranded old one is no longer the only copy.
  if (placed)
    remove_abandoned_staging(install_dir, staging.path(), stranded_installations(settings));
  return placed;
}

// Everything after consent.
Result<void> install(const Settings& given) {
  const std::string install_dir = NK_TRY(installation_directory(given.target));
  // Whatever this run's outcome, it leaves no dead run's leftovers behind; only one that may
  // hold the only copy of the installation waits for a placement.
  remove_abandoned_staging(install_dir, {}, stranded_installations(given));
  const std::string origin = NK_TRY(release_origin(given.release_source));
  const Settings settings = NK_TRY(with_proxy_route(given, origin));
  const std::string document = NK_TRY(fetch_manifest_document(settings, origin));
  NK_TRY(not_stopped());
  const auto release = NK_TRY(choose_release(settings, document));
  NK_TRY(check_download_source(origin, release));
  NK_TRY(check_free_space(install_dir, release));
  NK_TRY(not_stopped());
  NK_TRY(stage_and_place(settings, install_dir, release));
  report_install_step(settings, kInstallSteps);
  NK_TRY(not_stopped());
  return launch_application(settings);
}

}  // namespace

Result<bool> confirm_install(const nkupdate::platform::Tools& tools,
                             const std::function<void(int pid)>& shown) {
  auto exit = NK_TRY(nkbase::process::run(tools.osascript, {"-e", fixed::kConsentScript},
                                          nkbase::process::Streams::collect, {}, shown));
  return exit.success;
}

Result<std::string> release_origin(const std::string& config) {
  auto value = NK_TRY(nkbase::json::parse(config));
  if (!value.is_object()) return nkupdate::fail(fixed::kNoReleaseOrigin);
  auto member = value.find("public_origin");
  if (member == value.end() || !member->is_string()) return nkupdate::fail(fixed::kNoReleaseOrigin);
  return member->get<std::string>();
}

std::vector<std::string> existing_bundles(const std::string& target,
                                          const std::vector<std::string>& legacy) {
  std::vector<std::string> existing;
  if (path_exists(target)) existing.push_back(target);
  for (const auto& path : legacy)
    if (path_exists(path)) existing.push_back(path);
  return existing;
}

namespace {

InstallOutcome run_plan(const Settings& settings) {
  // The plan's edge: an exception from any step (an allocation, the random source) unwinds
  // through the steps, so the staging directory and every handle are released before the
  // failure is reported.
  try {
    auto proceed = confirm_install(settings.tools, settings.dialog_shown);
    if (!proceed) return InstallOutcome::failed(std::move(proceed).error());
    if (!*proceed) return InstallOutcome::cancelled();
    if (settings.consented) settings.consented();
    auto installed = install(settings);
    if (!installed) return InstallOutcome::failed(std::move(installed).error());
    return InstallOutcome::installed();
  } catch (const std::exception& error) {
    return InstallOutcome::failed(nkupdate::Error(error.what()));
  } catch (...) {
    return InstallOutcome::failed(nkupdate::Error("unknown exception"));
  }
}

}  // namespace

InstallOutcome run_installer(const Settings& settings) {
  auto outcome = run_plan(settings);
  // Whatever a step made of the stop (its own error, a tool ended early, a dialog closed), the
  // run was interrupted; everything is released by now, as after any failure.
  if (outcome.kind() == InstallOutcome::Kind::installed || !nkbase::stop::requested())
    return outcome;
  return InstallOutcome::interrupted(interrupting_signal());
}

}  // namespace installer
