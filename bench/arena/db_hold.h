#pragma once

// Another program's write lock on a database file, as a database browser
// holds it over an unsaved edit: BEGIN IMMEDIATE on a connection of its
// own, so readers go on and writers are kept out until it commits.
//
//   bench_arena::db_hold_t hold(path);
//   if (!hold.begin(std::chrono::seconds(2))) ... hold.error() ...;
//   ...                                   // writers are held back
//   hold.commit(std::chrono::seconds(5));
//
// Left without a commit, it rolls back when it goes away.

#include <sqlite3.h>

#include <chrono>
#include <string>

namespace bench_arena {

class db_hold_t {
 public:
  explicit db_hold_t(const std::string& path);
  ~db_hold_t();
  db_hold_t(const db_hold_t&) = delete;
  db_hold_t& operator=(const db_hold_t&) = delete;

  // wait: how long the begin may wait for a write of the service under way.
  bool begin(std::chrono::milliseconds wait);
  // wait: how long the commit may wait for readers to finish.
  bool commit(std::chrono::milliseconds wait);
  bool held() const { return held_; }
  const std::string& error() const { return error_; }

 private:
  bool exec(const char* text, std::chrono::milliseconds wait);

  sqlite3* db_ = nullptr;
  bool held_ = false;
  std::string error_;
};

}  // namespace bench_arena
