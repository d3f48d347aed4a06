#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "arena/db/db.h"
#include "arena/db/kept_writes.h"
#include "arena/db/sqlitepp.h"
#include "arena/db/transaction.h"
#include "framework/logger/write_log.h"

namespace tapir {
namespace arena {

struct db_t::impl {
  impl(log_callback_t log_fn, std::size_t kept_limit)
      : log(std::move(log_fn)),
        insert_prizelog(session),
        insert_singledata(session),
        replace_statistics(session),
        kept(session, log, kept_limit) {}

  // Runs op and returns its result. An exception that reaches it is logged
  // as "<what> error: <text>" and makes the result false.
  template <typename Op>
  bool logged(const char* what, Op&& op) {
    try {
      return op();
    } catch (const std::exception& e) {
      write_log(log, logger::error, "%s error: %s", what, e.what());
      return false;
    }
  }

  // Steps a write on a statement of the caller's, with the connection held:
  // stored (an insert with its new row id), held by another connection, or
  // refused for good.
  write_result_t step_write(sqlitepp::statement& st, bool insert) {
    st.step();
    if (st.failed()) return failure_of(st);
    write_result_t result;
    if (insert) result.rowid = session.last_insert_rowid();
    return result;
  }
  // What a statement that failed stands for in a write: held by another
  // connection, or refused for good.
  static write_result_t failure_of(const sqlitepp::statement& st) {
    write_result_t result;
    result.kind = sqlitepp::held_by_another(st.error_code()) ? write_result_t::held
                                                              : write_result_t::refused;
    result.error = st.error();
    return result;
  }

  // Runs body (its steps, each statement gone by its end) in a transaction
  // of its own, or in the kept writes' one when that is open. A begin or
  // commit refused rolls every step back.
  template <typename Body>
  write_result_t transacted(bool in_transaction, Body&& body) {
    if (in_transaction) return body();
    sqlitepp::transaction tx(session);
    write_result_t result;
    if (tx.active()) {
      result = body();
      if (result.kind == write_result_t::held) return result;
      if (tx.commit()) return result;
    }
    result.kind = sqlitepp::held_by_another(tx.error_code()) ? write_result_t::held
                                                               : write_result_t::refused;
    result.error = tx.error();
    return result;
  }

  // The daily reset's deletes, inside a transaction: the row of each key,
  // then the matches older than oldest_kept, then the reset's date (when
  // not 0). A delete refused for good writes its line and the others go on.
  write_result_t delete_reset_keys(const std::vector<std::pair<std::string, std::uint64_t>>& keys,
                                   std::int64_t oldest_kept, std::int32_t reset_date,
                                   const day_rows_t* day_rows);
  // The day's table replaced by day_rows (created when missing); a refusal
  // is logged and leaves the table as it was.
  // reset_date: the header's new day, written in the same transaction (0:
  // the header stays): the table is marked as written for it.
  write_result_t step_day_rows(sqlitepp::statement& st, const day_rows_t& day_rows,
                               std::int32_t reset_date);
  write_result_t step_day_table(sqlitepp::statement& st, const day_rows_t& day_rows,
                                std::int32_t reset_date);
  static constexpr const char* day_rows_what = "replace day rows";
  write_result_t delete_statistics_row(sqlitepp::statement& st, const std::string& user,
                                       std::uint64_t gamesid);
  write_result_t delete_old_singledata_rows(sqlitepp::statement& st, std::int64_t oldest_kept);
  // Matches older than this (seconds since 1970) are trimmed now.
  static std::int64_t oldest_kept_match();
  static constexpr const char* delete_statistics_what =
      "delete class std::shared_ptr<class arena::statistics>";
  static constexpr const char* delete_singledata_what =
      "delete class std::shared_ptr<class arena::singledata>";
  // The reset's date in the file's header.
  static constexpr const char* reset_date_what = "reset date";
  write_result_t step_reset_date(sqlitepp::statement& st, std::int32_t reset_date);

  // Steps a select to its end, calling deliver after each row, then done;
  // false, with its line, when the engine refused it on the way. While
  // writes are kept nothing waits in the engine: a select refused for
  // another program's lock before its first row is tried again here, up to
  // the busy timeout, with the connection free for the service's other
  // threads in between.
  template <typename Deliver, typename Done, typename... Args>
  bool select_rows(const char* what, sqlitepp::statement& st, Deliver&& deliver, Done&& done,
                   const char* asked_format, const Args&... asked) {
    const auto deadline = std::chrono::steady_clock::now() + db_busy_timeout;
    for (;;) {
      bool delivered = false;
      while (st.step()) {
        deliver();
        delivered = true;
      }
      if (!st.failed()) {
        done();
        return true;
      }
      if (delivered || !keeping || !sqlitepp::held_by_another(st.error_code()) ||
          std::chrono::steady_clock::now() >= deadline)
        break;
      std::this_thread::sleep_for(select_retry_pause);
    }
    log_refused(what, st, asked_format, asked...);
    return false;
  }
  template <typename Deliver, typename... Args>
  bool select_rows(const char* what, sqlitepp::statement& st, Deliver&& deliver,
                   const char* asked_format, const Args&... asked) {
    return select_rows(what, st, deliver, [] {}, asked_format, asked...);
  }

  static constexpr std::chrono::milliseconds select_retry_pause{50};

  // The identifying values of a row (or what a select asked), for its lines.
  template <typename... Args>
  static std::string row_text(const char* row_format, const Args&... row_values) {
    std::ostringstream row;
    log_format(row, row_format, row_values...);
    return row.str();
  }

  // A refused statement is never silent: one line with the engine's text
  // and what it was about. For a write, the row's identifying values, enough
  // to restore the row by hand; for a select, the table and the rows asked.
  //   "<what> error: <engine text>; table[prizelog] user[...] ..."
  template <typename... Args>
  void log_refused(const char* what, const sqlitepp::statement& st, const char* row_format,
                   const Args&... row_values) {
    log_refused(what, st.error(), row_text(row_format, row_values...));
  }
  void log_refused(const char* what, const std::string& error, const std::string& row) {
    write_log(log, logger::error, "%s error: %s; %s", what, error, row);
  }

  // The rows of the statistics writes and of the trim, as their lines name them.
  static std::string statistics_row_text(const std::string& user, std::uint64_t gamesid) {
    return row_text("table[usergamestatistics] user[%s] gamesid[%d]", user, gamesid);
  }
  static std::string old_matches_text(std::int64_t oldest_kept) {
    return row_text("table[singledata] older_than[%d]", oldest_kept);
  }

  // Finalizes the kept statements, which would keep the connection from
  // closing.
  void drop_kept() noexcept {
    sqlitepp::sql_parts none;
    for (sqlitepp::statement* st : {&insert_prizelog, &insert_singledata, &replace_statistics}) {
      st->load(none);
    }
  }

  log_callback_t log;
  sqlitepp::session session;
  // The writes made per match and per prize keep their prepared statements
  // (declared after the session, so finalized before it closes). The worker,
  // the I/O thread and the timing thread share them: each use holds the
  // connection's lock from reload to last step.
  sqlitepp::statement insert_prizelog;
  sqlitepp::statement insert_singledata;
  sqlitepp::statement replace_statistics;
  // Writes held back by another program's lock. Declared last: its thread
  // uses the statements above.
  kept_writes_t kept;
  // Whether writes are kept (and nothing waits in the engine).
  std::atomic<bool> keeping{false};
};

}  // namespace arena
}  // namespace tapir
