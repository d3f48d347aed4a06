#pragma once

// One connection to an SQLite database file.
//
//   sqlitepp::session s;
//   s.open("config/arena.db");      // raises sqlitepp::exception on failure
//   sqlitepp::statement st(s);
//   ...
//
// The connection runs in the engine's serialized mode and may be used from
// several threads; each thread makes its own statements, or uses a kept one
// while it holds the connection (sqlitepp::connection_lock).

#include <chrono>
#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_mutex;

namespace sqlitepp {

class session {
 public:
  session();
  // Closes the connection; errors are ignored.
  ~session();

  session(const session&) = delete;
  session& operator=(const session&) = delete;

  // Opens an existing file read-write (a missing file is not created).
  // A connection already open is closed first.
  void open(const std::string& path);
  // Never raises.
  void close();
  bool is_open() const { return db_ != nullptr; }

  // How long a statement waits for a lock another connection holds before
  // the engine refuses it as "database is locked"; 0 refuses at once, the
  // engine's own default. Harmless while closed.
  void set_busy_timeout(std::chrono::milliseconds wait);

  // Results OK, ROW and DONE pass; any other raises sqlitepp::exception with
  // the connection's current message.
  void check(int result) const;

  // Whether a transaction is open on the connection (false while closed).
  bool in_transaction() const;

  // The connection's last insert rowid; 0 while closed.
  std::int64_t last_insert_rowid() const;

  sqlite3* connection() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Holds the connection's own (recursive) mutex, so that a run of engine calls
// on it is not interleaved with another thread's calls: a step and the reads
// of its columns, an insert and its rowid, or a kept statement's reload and
// step. Harmless on a closed session.
class connection_lock {
 public:
  explicit connection_lock(const session& s);
  ~connection_lock();

  connection_lock(const connection_lock&) = delete;
  connection_lock& operator=(const connection_lock&) = delete;

 private:
  sqlite3_mutex* mutex_;
};

}  // namespace sqlitepp
