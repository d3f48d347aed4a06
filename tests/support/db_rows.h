#pragma once

// Reads a database file through a connection of its own, beside the one the
// code under test holds: what it sees is what is committed to the file.

#include <sqlite3.h>

#include <fstream>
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

// The header's file change counter: one more per committed write
// transaction in rollback-journal mode. -1 when the file cannot be read.
inline long long change_counter(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char bytes[28] = {};
  if (!file.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return -1;
  long long value = 0;
  for (int i = 24; i < 28; ++i) value = value * 256 + bytes[i];
  return value;
}

}  // namespace test_support
