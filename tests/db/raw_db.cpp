/*
 * Runs a second SQLite connection for the tests. It opens or creates the file, exec runs
 * statements that must succeed, and rows and one return results as pipe-joined text. Engine errors
 * become gtest failures instead of exceptions.
 */
#include "tests/db/raw_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace db_test {

raw_db_t::raw_db_t(const std::string& path) {
  int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  EXPECT_EQ(rc, SQLITE_OK) << path;
  // Waits up to 5000 ms on a locked file rather than failing at once.
  sqlite3_busy_timeout(db_, 5000);
}

raw_db_t::~raw_db_t() { sqlite3_close(db_); }

void raw_db_t::exec(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (err != nullptr ? err : "");
  sqlite3_free(err);
}

std::vector<std::string> raw_db_t::rows(const std::string& sql) {
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << sqlite3_errmsg(db_);
  if (rc != SQLITE_OK) return out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i > 0) row += "|";
      const unsigned char* text = sqlite3_column_text(st, i);
      // SQL NULL gives a null pointer, which is written as the word NULL so it differs from empty
      // text.
      row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    }
    out.push_back(row);
  }
  sqlite3_finalize(st);
  return out;
}

std::string raw_db_t::one(const std::string& sql) {
  auto all = rows(sql);
  // Returns only the first row, or "<no row>" when the query returns nothing.
  return all.empty() ? std::string("<no row>") : all.front();
}

}  // namespace db_test
