#pragma once

#include <string>

#include "nkupdate/error.h"

namespace nkupdate::transaction {

// Opens the SQLite database at `path` read-only (never created, cache not shared), runs
// "PRAGMA quick_check" and closes it again before returning. Fails with SQLite's own text when
// the database cannot be opened, the check cannot run, or it answers without a text row; with
// "数据库快照损坏" when the answer is anything but exactly "ok".
Result<void> check_snapshot_database(const std::string& path);

}  // namespace nkupdate::transaction
