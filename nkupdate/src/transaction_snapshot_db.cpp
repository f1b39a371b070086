#include "transaction_snapshot_db.h"

#include <sqlite3.h>

#include <memory>
#include <string_view>

#include "nkbase/fs.h"

namespace nkupdate::transaction {
namespace {

struct CloseDatabase {
  void operator()(sqlite3* db) const { ::sqlite3_close(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { ::sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

Result<Database> open_read_only(const std::string& path) {
  sqlite3* raw = nullptr;
  const int rc = ::sqlite3_open_v2(path.c_str(), &raw,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_PRIVATECACHE, nullptr);
  // A failed open may still hand back a connection, which carries the message and must be
  // closed.
  Database db(raw);
  if (rc != SQLITE_OK) return fail(db ? ::sqlite3_errmsg(db.get()) : ::sqlite3_errstr(rc));
  return db;
}

// The first column of the first row of `sql`, which must be text.
Result<std::string> first_text(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int prepared =
      ::sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement statement(raw);
  if (prepared != SQLITE_OK) return fail(::sqlite3_errmsg(db));
  const int stepped = ::sqlite3_step(statement.get());
  if (stepped == SQLITE_DONE) return fail(::sqlite3_errstr(SQLITE_DONE));
  if (stepped != SQLITE_ROW) return fail(::sqlite3_errmsg(db));
  if (::sqlite3_column_type(statement.get(), 0) != SQLITE_TEXT)
    return fail(::sqlite3_errstr(SQLITE_MISMATCH));
  const auto* text = ::sqlite3_column_text(statement.get(), 0);
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(::sqlite3_column_bytes(statement.get(), 0)));
}

}  // namespace

Result<void> check_snapshot_database(const std::string& path) {
  // SQLite opens the file itself, and would wait forever on a FIFO left in its place.
  if (nkbase::fs::is_special_file(path)) return fail(nkbase::fs::not_a_regular_file(path));
  auto db = NK_TRY(open_read_only(path));
  const std::string answer = NK_TRY(first_text(db.get(), "PRAGMA quick_check"));
  if (answer != "ok") return fail("数据库快照损坏");
  return {};
}

}  // namespace nkupdate::transaction
