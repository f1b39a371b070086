#include "kit/sqlite_files.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace nktest {
namespace {

struct Close {
  void operator()(sqlite3* db) const { ::sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, Close>;

Db open(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc = ::sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) throw std::runtime_error("cannot open " + path);
  return db;
}

void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (::sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : "?";
    ::sqlite3_free(message);
    throw std::runtime_error(sql + ": " + text);
  }
}

// The single integer that `sql` answers.
int integer_of(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (::sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
    throw std::runtime_error(sql + ": " + ::sqlite3_errmsg(db));
  std::unique_ptr<sqlite3_stmt, decltype(&::sqlite3_finalize)> statement(raw, &::sqlite3_finalize);
  if (::sqlite3_step(raw) != SQLITE_ROW) throw std::runtime_error(sql + ": no row");
  return ::sqlite3_column_int(raw, 0);
}

}  // namespace

void write_sqlite_database(const std::string& path, int rows) {
  Db db = open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  exec(db.get(),
       "CREATE TABLE notes(body TEXT);"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(rows) +
           ") INSERT INTO notes SELECT printf('%0100d', i) FROM n;"
           "CREATE INDEX notes_body ON notes(body);");
}

int root_page(const std::string& path, const std::string& name) {
  Db db = open(path, SQLITE_OPEN_READONLY);
  return integer_of(db.get(), "SELECT rootpage FROM sqlite_schema WHERE name = '" + name + "'");
}

void damage_page(const std::string& path, int page) {
  const int page_size = integer_of(open(path, SQLITE_OPEN_READONLY).get(), "PRAGMA page_size");
  const std::vector<char> garbage(static_cast<std::size_t>(page_size), '\xa5');
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  const auto written =
      ::pwrite(fd, garbage.data(), garbage.size(), static_cast<off_t>(page - 1) * page_size);
  ::close(fd);
  if (written != page_size) throw std::runtime_error("cannot damage " + path);
}

}  // namespace nktest
