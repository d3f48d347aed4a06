/*
 * Holds a write lock on an SQLite file through its own connection: begin takes BEGIN IMMEDIATE,
 * commit releases it, and the destructor rolls back a lock still held. Any failure is kept in
 * error_, and every later exec then returns false.
 */
#include "bench/arena/db_hold.h"

namespace bench_arena {

db_hold_t::db_hold_t(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    error_ = db_ ? sqlite3_errmsg(db_) : "cannot open " + path;
}

db_hold_t::~db_hold_t() {
  if (held_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
}

bool db_hold_t::exec(const char* text, std::chrono::milliseconds wait) {
  if (!error_.empty()) return false;
  // The busy timeout is set again on each call, so each statement waits up to its own limit for a
  // lock held elsewhere.
  sqlite3_busy_timeout(db_, static_cast<int>(wait.count()));
  if (sqlite3_exec(db_, text, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  error_ = std::string(text) + ": " + sqlite3_errmsg(db_);
  return false;
}

bool db_hold_t::begin(std::chrono::milliseconds wait) {
  if (held_) return true;
  held_ = exec("BEGIN IMMEDIATE", wait);
  return held_;
}

bool db_hold_t::commit(std::chrono::milliseconds wait) {
  if (!held_) return false;
  if (!exec("COMMIT", wait)) return false;
  held_ = false;
  return true;
}

}  // namespace bench_arena
