#pragma once

// One SQL statement on a session, loaded once and stepped row by row.
//
//   sqlitepp::statement st(s);
//   st << "select user, kills from t where kills > :min", make_into(user),
//       make_into(kills), make_use(min_kills);
//   while (st.step()) use(user, kills);
//
// A statement never raises while it prepares or steps: whatever the engine
// refuses (bad SQL, a missing table, a constraint, a second statement in the
// text) finalizes the handle and the step returns false, as at the end of the
// rows. The next step prepares it again. failed() and error() tell such a
// refusal from the end of the rows, for callers that must not lose it
// silently.
//
// A statement run again and again with new values can be kept and reloaded
// through reuse(): the same text keeps its prepared handle, and the step
// only binds the new values. Sharing a kept statement between threads needs
// the connection held (sqlitepp::connection_lock) from reload to last step.
//
//   st.reuse() << "insert into t values(:kills)", make_use(kills);
//   st.step();

#include <exception>
#include <stdexcept>
#include <string>

#include "arena/db/sql_parts.h"

struct sqlite3_stmt;

namespace sqlitepp {

class session;
class statement;

// Gathers text and binders until the end of the expression that made it,
// then hands them to its statement.
class statement_loader : public parts_builder<statement_loader> {
 public:
  // keep_prepared: hand over with statement::reload instead of load.
  explicit statement_loader(statement& target, bool keep_prepared = false);
  template <typename T>
  statement_loader(statement& target, const T& first) : statement_loader(target) {
    *this << first;
  }
  ~statement_loader();

  statement_loader(const statement_loader&) = delete;
  statement_loader& operator=(const statement_loader&) = delete;

 private:
  statement& target_;
  int uncaught_at_start_;
  bool keep_prepared_;
};

class statement {
 public:
  explicit statement(session& s);
  // Finalizes the handle; its result is not looked at.
  ~statement();

  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;

  template <typename T>
  statement_loader operator<<(const T& first) {
    return statement_loader(*this, first);
  }
  // Loads like operator<<, but keeps the prepared handle when the text is
  // the one it was prepared from (see reload).
  statement_loader reuse() { return statement_loader(*this, true); }

  // True with every into variable holding the next row; false at the end of
  // the rows (the statement is reset and runs again on the next step) and on
  // any failure.
  bool step();

  // Replaces text and binders; a handle already prepared is finalized.
  void load(sql_parts& parts) noexcept;
  // As load, but a handle prepared from the same text stays: it is reset,
  // its parameters are cleared, and the next step binds the new binders.
  void reload(sql_parts& parts) noexcept;

  // Whether the last step failed, and the engine's (or the wrapper's) text
  // for it; a step that runs, with or without a row, clears both.
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  // The result code of that failure (the wrapper's own are negative); 0
  // when the last step did not fail.
  int error_code() const { return error_code_; }

  session& owner() const { return session_; }
  sqlite3_stmt* handle() const { return handle_; }

 private:
  // reprepared: the handle was made anew after a change of the schema.
  bool step(bool reprepared);
  void prepare();
  // Hands the binders their positions and values; raises on a failed bind.
  void bind();
  void finalize() noexcept;
  void fail(const std::exception& e) noexcept;

  session& session_;
  sql_parts parts_;
  sqlite3_stmt* handle_ = nullptr;
  // The handle was reset for new binders that are not bound yet.
  bool rebind_ = false;
  bool failed_ = false;
  int error_code_ = 0;
  std::string error_;
};

}  // namespace sqlitepp
