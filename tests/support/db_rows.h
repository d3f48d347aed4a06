#pragma once

// Reads a database file through a connection of its own, beside the one the
// code under test holds: what it sees is what is committed to the file.

#include <sqlite3.h>

#include <string>

namespace test_support {

// Rows of a table; -1 when the file or table cannot be read.
inline long long count_rows(const std::string& path, const std::string& table) {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  long long n = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, ("select count(*) from " + table).c_str(), -1, &st, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

}  // namespace test_support
