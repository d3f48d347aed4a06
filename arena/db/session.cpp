/*
 * Owns one engine connection. Open replaces any earlier connection, and close and the destructor
 * release it. Check turns any result other than OK, ROW or DONE into an exception carrying the
 * connection's message. connection_lock holds the connection's own mutex for its lifetime.
 */
#include "arena/db/session.h"

#include <sqlite3.h>

#include "arena/db/exception.h"

namespace sqlitepp {

session::session() = default;

session::~session() { close(); }

void session::open(const std::string& path) {
  // The handle is cleared before closing, so a close that raises leaves no stale handle behind.
  if (db_ != nullptr) {
    sqlite3* old = db_;
    db_ = nullptr;
    check(sqlite3_close(old));
  }
  sqlite3* db = nullptr;
  // No create flag: a missing file fails instead of becoming an empty database.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) {
    // Only an allocation failure leaves no handle to ask.
    std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int code = db != nullptr ? sqlite3_errcode(db) : rc;
    // A handle returned by a failed open still has to be released.
    sqlite3_close(db);
    throw exception(code, text);
  }
  db_ = db;
}

void session::set_busy_timeout(std::chrono::milliseconds wait) {
  if (db_ == nullptr) return;
  check(sqlite3_busy_timeout(db_, static_cast<int>(wait.count())));
}

void session::close() {
  if (db_ == nullptr) return;
  sqlite3* db = db_;
  db_ = nullptr;
  try {
    check(sqlite3_close(db));
  } catch (...) {
    // closing never fails for the caller
  }
}

void session::check(int result) const {
  if (result == SQLITE_OK || result == SQLITE_ROW || result == SQLITE_DONE) return;
  throw exception(result, db_ != nullptr ? sqlite3_errmsg(db_) : "");
}

bool session::in_transaction() const {
  return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

std::int64_t session::last_insert_rowid() const {
  return db_ != nullptr ? sqlite3_last_insert_rowid(db_) : 0;
}

connection_lock::connection_lock(const session& s)
    : mutex_(s.connection() != nullptr ? sqlite3_db_mutex(s.connection()) : nullptr) {
  sqlite3_mutex_enter(mutex_);
}

connection_lock::~connection_lock() { sqlite3_mutex_leave(mutex_); }

}  // namespace sqlitepp
