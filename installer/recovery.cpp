#include "installer/recovery.h"

#include <optional>

#include "installer/fixed_values.h"
#include "installer/shutdown.h"
#include "installer/uptime_clock.h"
#include "nkbase/paths.h"

namespace installer {

using nkupdate::transaction::Phase;

bool needs_rollback(Phase phase) {
  switch (phase) {
    case Phase::ready:
    case Phase::cancelled:
    case Phase::committed:
    case Phase::rolled_back:
      return false;
    case Phase::snapshotting:
    case Phase::applying:
    case Phase::trial:
    case Phase::rolling_back:
    case Phase::recovery_required:
      return true;
  }
  return true;
}

nkupdate::Result<RecoveryGuard> recover_before_reinstall(
    const std::vector<std::string>& existing_bundles, const Settings& settings) {
  auto data = NK_TRY(nkupdate::store::Layout::default_data());
  auto layout = NK_TRY(nkupdate::store::Layout::create(std::move(data)));

  std::vector<std::string> targets = existing_bundles;
  targets.push_back(nkbase::paths::join(layout.updates, fixed::kHelperName));
  terminate_app_processes(targets, settings.tools);
  // One deadline for every lock below, the one taken again after a rollback included.
  const auto deadline = UptimeClock::now() + settings.lock_deadline;

  const std::string install_path = nkbase::paths::join(layout.updates, fixed::kInstallLock);
  const std::string runtime_path = nkbase::paths::join(layout.updates, fixed::kRuntimeLock);
  auto install_lock = NK_TRY(lock_with_shutdown(install_path, targets, deadline, settings));
  std::optional<nkupdate::store::LockHandle> runtime_lock =
      NK_TRY(lock_with_shutdown(runtime_path, targets, deadline, settings));

  auto record = NK_TRY(nkupdate::transaction::load(layout));
  if (record && needs_rollback(record->phase)) {
    // Rollback takes "runtime.lock" itself, and a second handle of ours would refuse it.
    runtime_lock.reset();
    NK_TRY(nkupdate::transaction::rollback(layout, *record, fixed::kRollbackReason));
    runtime_lock = NK_TRY(lock_with_shutdown(runtime_path, targets, deadline, settings));
  }
  return RecoveryGuard{std::move(layout.data), std::move(layout.updates), std::move(install_lock),
                       std::move(*runtime_lock)};
}

}  // namespace installer
