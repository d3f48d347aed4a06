#pragma once

// Direct access to a database file beside the code under test, to look at
// (or spoil) what it stored.

#include <string>
#include <vector>

struct sqlite3;

namespace db_test {

class raw_db_t {
 public:
  // Opens (and creates) the file.
  explicit raw_db_t(const std::string& path);
  ~raw_db_t();
  raw_db_t(const raw_db_t&) = delete;
  raw_db_t& operator=(const raw_db_t&) = delete;

  // Runs sql; fails the test when the engine refuses it.
  void exec(const std::string& sql);
  // Every row, each column as text ("NULL" for SQL NULL), joined with "|".
  std::vector<std::string> rows(const std::string& sql);
  std::string one(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace db_test
