#include "arena/db/statement.h"

#include <sqlite3.h>

#include "arena/db/exception.h"
#include "arena/db/session.h"

namespace sqlitepp {

statement_loader::statement_loader(statement& target, bool keep_prepared)
    : target_(target),
      uncaught_at_start_(std::uncaught_exceptions()),
      keep_prepared_(keep_prepared) {}

statement_loader::~statement_loader() {
  // An expression left by an exception (a null binder) loads nothing.
  if (std::uncaught_exceptions() > uncaught_at_start_) return;
  if (keep_prepared_) {
    target_.reload(parts_);
  } else {
    target_.load(parts_);
  }
}

statement::statement(session& s) : session_(s) {}

statement::~statement() { finalize(); }

void statement::load(sql_parts& parts) noexcept {
  parts_.swap(parts);
  finalize();
  parts.clear();
}

void statement::reload(sql_parts& parts) noexcept {
  if (handle_ == nullptr || parts.text != parts_.text) {
    load(parts);
    return;
  }
  parts_.swap(parts);
  parts.clear();
  // The last run's outcome was reported by its own step; a select left
  // between rows is ended here. Cleared parameters read NULL, as in a
  // freshly prepared statement.
  sqlite3_reset(handle_);
  sqlite3_clear_bindings(handle_);
  rebind_ = true;
}

void statement::finalize() noexcept {
  rebind_ = false;
  if (handle_ == nullptr) return;
  sqlite3_finalize(handle_);
  handle_ = nullptr;
}

void statement::fail(const std::exception& e) noexcept {
  failed_ = true;
  const auto* engine = dynamic_cast<const exception*>(&e);
  error_code_ = engine != nullptr ? engine->code() : 0;
  try {
    error_ = e.what();
  } catch (...) {
    error_.clear();
  }
  finalize();
}

void statement::prepare() {
  try {
    if (!session_.is_open()) throw session_not_open();
    const std::string& text = parts_.text;
    const char* tail = nullptr;
    session_.check(sqlite3_prepare(session_.connection(), text.c_str(),
                                   static_cast<int>(text.size()), &handle_, &tail));
    // Anything after the first statement, a blank included, is refused.
    if (tail != nullptr && *tail != '\0') throw multi_stmt_not_supported();
    bind();
  } catch (const std::exception& e) {
    fail(e);
  }
}

void statement::bind() {
  rebind_ = false;
  int column = 0;
  for (auto& binder : parts_.intos) binder->bind(*this, column++);
  int parameter = 1;
  for (auto& binder : parts_.uses) binder->bind(*this, parameter++);
}

bool statement::step() { return step(false); }

bool statement::step(bool reprepared) {
  // The connection's error code, which column reads are checked against, and
  // its message must be this statement's own until the row has been read.
  connection_lock lock(session_);
  failed_ = false;
  error_code_ = 0;
  error_.clear();
  if (handle_ == nullptr) {
    prepare();
  } else if (rebind_) {
    try {
      bind();
    } catch (const std::exception& e) {
      fail(e);
    }
  }
  if (handle_ == nullptr) return false;
  try {
    int rc = sqlite3_step(handle_);
    if (rc == SQLITE_ROW) {
      for (auto& binder : parts_.intos) binder->update(*this);
      return true;
    }
    if (rc == SQLITE_DONE) {
      session_.check(sqlite3_reset(handle_));
      return false;
    }
    // A statement of the legacy prepare reports most failures of its step
    // as a bare "SQL logic error"; its reset gives the engine's own code and
    // text ("database or disk is full").
    const int reset_rc = sqlite3_reset(handle_);
    if (reset_rc == SQLITE_SCHEMA && !reprepared) {
      // The handle predates a change of the schema (a kept one, or one
      // prepared before this connection saw another's change): prepared
      // anew it sees the schema as it is, once.
      finalize();
      return step(true);
    }
    session_.check(reset_rc);
    session_.check(rc);
  } catch (const std::exception& e) {
    fail(e);
  }
  return false;
}

}  // namespace sqlitepp
