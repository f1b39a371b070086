#include "installer/placement.h"

#include <chrono>

#include "installer/fixed_values.h"
#include "installer/install_paths.h"
#include "installer/path_exists.h"
#include "installer/pause.h"
#include "nkbase/fs.h"
#include "nkbase/paths.h"
#include "nkbase/process.h"
#include "nkbase/stop.h"
#include "nkupdate/store.h"

namespace installer {
namespace {

using nkupdate::Error;
using nkupdate::Result;

}  // namespace

Result<void> replace_bundle(const Settings& settings, const std::string& staged,
                            const std::string& staging_dir) {
  const std::string previous = staging_dir + "/" + fixed::kPreviousName;
  // The monotonic clock: a wall-clock change must neither cut the wait short nor stretch it.
  const auto deadline = std::chrono::steady_clock::now() + settings.swap_deadline;
  for (;;) {
    auto moved = nkbase::fs::rename(settings.target, previous);
    if (moved) break;
    // Nothing has moved yet, so a stop ends the swap as a failure here would.
    if (nkbase::stop::requested()) return nkupdate::fail(nkbase::stop::stopped());
    if (std::chrono::steady_clock::now() >= deadline)
      return nkupdate::fail(Error::wrap(fixed::kCannotReplace, moved.error()));
    pause_for(settings.retry_pause);
  }
  if (auto placed = nkbase::fs::rename(staged, settings.target); !placed) {
    (void)nkbase::fs::rename(previous, settings.target);
    return placed;
  }
  return {};
}

bool replaced_installation_stranded(const Settings& settings, const std::string& staging_dir) {
  return !path_exists(settings.target) &&
         !nkbase::fs::surely_absent(staging_dir + "/" + fixed::kPreviousName);
}

Result<void> place_bundle(const Settings& settings, const std::string& staged,
                          const std::string& staging_dir) {
  if (path_exists(settings.target))
    NK_TRY(replace_bundle(settings, staged, staging_dir));
  else
    NK_TRY(nkbase::fs::rename(staged, settings.target));
  for (const auto& legacy : legacy_bundles(settings.target)) {
    // What keeps a legacy bundle in place does not stop the installation.
    if (path_exists(legacy)) (void)nkbase::fs::remove_tree(legacy);
  }
  return nkupdate::store::sync_dir(nkbase::paths::parent(settings.target).value_or(""));
}

Result<void> launch_application(const Settings& settings) {
  auto exit = NK_TRY(nkbase::process::run(settings.tools.open, {settings.target},
                                          nkbase::process::Streams::inherit));
  if (!exit.success) return nkupdate::fail(fixed::kOpenYourself);
  return {};
}

}  // namespace installer
