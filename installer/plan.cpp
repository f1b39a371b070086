#include "installer/plan.h"

#include "installer/fixed_values.h"
#include "installer/staging.h"
#include "installer/steps.h"
#include "nkbase/fs.h"
#include "nkbase/json.h"
#include "nkbase/process.h"

namespace installer {
namespace {

using nkupdate::Result;

// The parent directory of `path`, as text; empty when it has none.
std::string parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/") return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

Result<std::string> installation_directory(const std::string& target) {
  std::string dir = parent_of(target);
  if (dir.empty() || dir.front() != '/') return nkupdate::fail(fixed::kNoInstallDirectory);
  NK_TRY(nkupdate::fs::create_directories(dir));
  return dir;
}

// Everything after consent; the staging directory is dropped on every way out.
Result<void> install(const Settings& settings) {
  const std::string install_dir = NK_TRY(installation_directory(settings.target));
  const std::string origin = NK_TRY(release_origin(settings.release_source));
  const std::string document = NK_TRY(fetch_manifest_document(settings, origin));
  const auto release = NK_TRY(choose_release(settings, document));
  NK_TRY(check_download_source(origin, release));
  NK_TRY(check_free_space(install_dir, release));
  auto staging = NK_TRY(StagingDirectory::create(install_dir));
  const std::string package = staging.join(fixed::kPackageName);
  NK_TRY(download_package(settings, release, package));
  NK_TRY(unpack_and_verify(settings, release, package, staging.join(fixed::kBundleName)));
  return nkupdate::fail(fixed::kPlacementMissing);
}

}  // namespace

Result<bool> confirm_install(const nkupdate::platform::Tools& tools) {
  auto exit = NK_TRY(nkupdate::process::run(tools.osascript, {"-e", fixed::kConsentScript},
                                            nkupdate::process::Streams::collect));
  return exit.success;
}

Result<std::string> release_origin(const std::string& config) {
  auto value = NK_TRY(nkupdate::json::parse(config));
  if (!value.is_object()) return nkupdate::fail(fixed::kNoReleaseOrigin);
  auto member = value.find("public_origin");
  if (member == value.end() || !member->is_string()) return nkupdate::fail(fixed::kNoReleaseOrigin);
  return member->get<std::string>();
}

InstallOutcome run_installer(const Settings& settings) {
  // The plan's edge: an exception from any step (an allocation, the random source) unwinds
  // through the steps, so the staging directory and every handle are released before the
  // failure is reported.
  try {
    auto proceed = confirm_install(settings.tools);
    if (!proceed) return InstallOutcome::failed(std::move(proceed).error());
    if (!*proceed) return InstallOutcome::cancelled();
    auto installed = install(settings);
    if (!installed) return InstallOutcome::failed(std::move(installed).error());
    return InstallOutcome::installed();
  } catch (const std::exception& error) {
    return InstallOutcome::failed(nkupdate::Error(error.what()));
  } catch (...) {
    return InstallOutcome::failed(nkupdate::Error("unknown exception"));
  }
}

}  // namespace installer
