#pragma once

// One write transaction on a session, holding the connection from its begin
// to its end, so that no other thread's statement runs inside it (and is
// committed or rolled back with it).
//
//   sqlitepp::transaction tx(s);          // "BEGIN IMMEDIATE"
//   if (!tx.active()) ... tx.error() ...;
//   ... statements ...
//   if (!tx.commit()) ... tx.error() ...; // rolled back
//
// It begins IMMEDIATE: the write lock is taken (and a lock of another
// connection waited for) at the begin, never halfway, when the engine could
// only refuse. Like a statement, it raises nothing for what the engine
// refuses. Left without a commit, it is rolled back.

#include <string>

#include "arena/db/session.h"

namespace sqlitepp {

class transaction {
 public:
  explicit transaction(session& s);
  ~transaction();

  transaction(const transaction&) = delete;
  transaction& operator=(const transaction&) = delete;

  // Whether the transaction is open: begun, and not ended by the engine
  // itself (some failures of a statement roll the whole transaction back).
  bool active() const;
  // Commits; false when it could not begin, has ended, or the commit was
  // refused (it is then rolled back). error() tells why.
  bool commit();
  const std::string& error() const { return error_; }
  int error_code() const { return error_code_; }

 private:
  // Runs one statement text; false, with error() set, when refused.
  bool run(const char* text);
  void rollback() noexcept;

  session& session_;
  connection_lock lock_;
  bool begun_ = false;
  int error_code_ = 0;
  std::string error_;
};

}  // namespace sqlitepp
