#include <algorithm>
#include <exception>
#include <optional>

#include "nkbase/fs.h"
#include "nkbase/paths.h"
#include "nkupdate/platform.h"
#include "nkupdate/transaction.h"
#include "transaction_snapshot_db.h"

namespace nkupdate::transaction {
namespace {

using nkbase::fs::exists;

// Removes `path` when it exists; true when something was removed.
Result<bool> remove_if_exists(const std::string& path) {
  if (!exists(path)) return false;
  NK_TRY(nkbase::fs::remove_file(path));
  return true;
}

// Puts one live file back as the snapshot has it: copied when the snapshot kept it, else
// removed. True when something was removed.
Result<bool> restore_file(bool kept, const std::string& snapshot_copy, const std::string& live) {
  if (!kept) return remove_if_exists(live);
  NK_TRY(store::atomic_copy(snapshot_copy, live));
  return false;
}

// Makes the data directory match the snapshot, when the snapshot was completed. The snapshot
// database is checked before any live file is touched.
Result<void> restore_data(const store::Layout& layout, const Transaction& t) {
  const std::string complete_path = nkbase::paths::join(t.snapshot, "complete.json");
  if (!exists(complete_path)) return {};
  auto complete_text = nkbase::fs::read_whole_file(complete_path, kSnapshotRecordLimit);
  if (!complete_text) return fail(Error::wrap("读取 " + complete_path, complete_text.error()));
  const Snapshot snapshot = NK_TRY(parse_snapshot(*complete_text));
  const std::string snapshot_db = nkbase::paths::join(t.snapshot, "nkdesk.db");
  if (snapshot.db) NK_TRY(check_snapshot_database(snapshot_db));

  const std::string& data = layout.data;
  bool removed = NK_TRY(remove_if_exists(nkbase::paths::join(data, "nkdesk.db-wal")));
  removed = NK_TRY(remove_if_exists(nkbase::paths::join(data, "nkdesk.db-shm"))) || removed;
  // A write-ahead log that came back after a crash would be replayed into the restored
  // database; its removal must be durable before the database is replaced.
  if (removed) NK_TRY(store::sync_dir(data));
  removed = NK_TRY(restore_file(snapshot.db, snapshot_db, nkbase::paths::join(data, "nkdesk.db")));
  removed = NK_TRY(restore_file(snapshot.config, nkbase::paths::join(t.snapshot, "config.json"),
                                nkbase::paths::join(data, "config.json"))) ||
            removed;
  if (removed) NK_TRY(store::sync_dir(data));
  return {};
}

// Moves the kept previous bundle back to `install`; the bundle found there moves aside under
// the candidate name, so no bundle is ever deleted.
Result<void> restore_bundle(const Transaction& t) {
  if (!exists(t.previous)) return {};
  const auto parent = nkbase::paths::parent(t.install);
  if (!parent) return fail("安装路径没有父目录");
  if (exists(t.install)) {
    if (exists(t.candidate)) return fail("恢复暂存目录冲突");
    NK_TRY(nkbase::fs::rename(t.install, t.candidate));
  }
  NK_TRY(nkbase::fs::rename(t.previous, t.install));
  return store::sync_dir(*parent);
}

Result<void> record_failed_build(const store::Layout& layout, const std::string& id) {
  store::Preferences preferences = NK_TRY(layout.preferences());
  if (std::ranges::find(preferences.failedBuilds, id) == preferences.failedBuilds.end())
    preferences.failedBuilds.push_back(id);
  return layout.save_preferences(preferences);
}

// The error for an exception a step threw.
Error error_of(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& error) {
    return Error(error.what());
  } catch (...) {
    return Error("unknown exception");
  }
}

// Everything between taking "runtime.lock" and releasing it.
Result<void> roll_back_locked(const store::Layout& layout, Transaction& t) {
  const auto runtime_lock =
      NK_TRY(store::lock(nkbase::paths::join(layout.updates, "runtime.lock")));
  NK_TRY(restore_data(layout, t));
  NK_TRY(restore_bundle(t));
  if (!exists(nkbase::paths::join(t.install, "Contents/MacOS/norvak-desk-runtime")))
    return fail("上一版本不存在");
  NK_TRY(record_failed_build(layout, t.release.id));
  t.phase = Phase::rolled_back;
  NK_TRY(t.save(layout));
  platform::disarm_recovery(layout);
  return {};
}

}  // namespace

Result<void> rollback(const store::Layout& layout, Transaction& transaction,
                      std::string_view reason) {
  if (transaction.phase == Phase::committed) return fail("已提交的更新不可覆盖为旧数据快照");
  transaction.phase = Phase::rolling_back;
  transaction.error = std::string(reason);
  NK_TRY(transaction.save(layout));
  // From here every way out is the failure path or success: an exception of any step (an
  // allocation failure reading a damaged file) must not leave "rolling_back" behind.
  std::exception_ptr thrown;
  std::optional<Error> failure;
  try {
    auto done = roll_back_locked(layout, transaction);
    if (done) return {};
    failure = std::move(done).error();
  } catch (...) {
    thrown = std::current_exception();
  }
  transaction.phase = Phase::recovery_required;
  try {
    // Best effort: whatever this save does, the caller needs the failed step's error.
    (void)transaction.save(layout);
  } catch (...) {
  }
  if (failure) return fail(std::move(*failure));
  return fail(error_of(thrown));
}

}  // namespace nkupdate::transaction
