#pragma once

#include <string>

namespace nktest {

// Creates a real SQLite database at `path` whose table "notes" holds `rows` rows, each about 100
// bytes, with an index over them, so that a few hundred rows span many pages of both.
void write_sqlite_database(const std::string& path, int rows);

// The root page number of the table or index `name`.
int root_page(const std::string& path, const std::string& name);

// Overwrites page `page` (counted from 1) of the database file with garbage.
void damage_page(const std::string& path, int page);

}  // namespace nktest
