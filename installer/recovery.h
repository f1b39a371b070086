#pragma once

// Before a bundle is replaced: the running application closed, both locks of its updates
// directory taken and held, and an update its own updater left unfinished rolled back.

#include <string>
#include <vector>

#include "installer/settings.h"
#include "nkupdate/error.h"
#include "nkupdate/store.h"
#include "nkupdate/transaction.h"

namespace installer {

// Held from the recovery step until the new bundle is in place; dropping it releases
// "runtime.lock", then "install.lock".
struct RecoveryGuard {
  std::string data;
  std::string updates;
  nkupdate::store::LockHandle install_lock;
  nkupdate::store::LockHandle runtime_lock;
};

// Whether a record in `phase` is an unfinished update that must be rolled back before a
// reinstall: "snapshotting", "applying", "trial", "rolling_back", "recovery_required".
bool needs_rollback(nkupdate::transaction::Phase phase);

// For the layout named by the environment: kills the processes started from
// `existing_bundles` (in that order) or the updates directory's "helper", takes "install.lock"
// and then "runtime.lock" through lock_with_shutdown with one deadline, `settings.lock_deadline`
// after that first kill, loads the transaction and rolls it back when it is unfinished
// ("runtime.lock" let go for the rollback and taken again after it, "install.lock" held
// throughout). Fails with the layout's, the lock's, the record's or the rollback's error,
// holding no lock.
nkupdate::Result<RecoveryGuard> recover_before_reinstall(
    const std::vector<std::string>& existing_bundles, const Settings& settings);

}  // namespace installer
