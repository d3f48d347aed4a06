#pragma once

#include <cstdint>
#include <exception>
#include <sstream>

#include "arena/db/db.h"
#include "arena/db/sqlitepp.h"
#include "framework/logger/write_log.h"

namespace tapir {
namespace arena {

struct db_t::impl {
  explicit impl(log_callback_t log_fn)
      : log(std::move(log_fn)),
        insert_prizelog(session),
        insert_singledata(session),
        replace_statistics(session) {}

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

  // Steps an insert and gives the new row's id; false, with rowid 0, when
  // the engine refused the row.
  bool insert_row(sqlitepp::statement& st, std::int64_t& rowid);

  // The deletes of the daily reset, on a statement of the caller's: one
  // step, and the line of a refused delete. The statistics delete keeps its
  // prepared handle for the next row.
  void delete_statistics_row(sqlitepp::statement& st, const ::arena::statistics& row);
  void delete_old_singledata_rows(sqlitepp::statement& st);
  static constexpr const char* delete_statistics_what =
      "delete class std::shared_ptr<class arena::statistics>";
  static constexpr const char* delete_singledata_what =
      "delete class std::shared_ptr<class arena::singledata>";

  // Steps a replace or delete; false when the engine refused it.
  static bool write_row(sqlitepp::statement& st) {
    st.step();
    return !st.failed();
  }

  // Steps a select to its end, calling deliver after each row; false, with
  // its line, when the engine refused it on the way.
  template <typename Deliver, typename... Args>
  bool select_rows(const char* what, sqlitepp::statement& st, Deliver&& deliver,
                   const char* asked_format, const Args&... asked) {
    while (st.step()) deliver();
    if (!st.failed()) return true;
    log_refused(what, st, asked_format, asked...);
    return false;
  }

  // A refused statement is never silent: one line with the engine's text
  // and what it was about. For a write, the row's identifying values, enough
  // to restore the row by hand; for a select, the table and the rows asked.
  //   "<what> error: <engine text>; table[prizelog] user[...] ..."
  template <typename... Args>
  void log_refused(const char* what, const sqlitepp::statement& st, const char* row_format,
                   const Args&... row_values) {
    std::ostringstream row;
    log_format(row, row_format, row_values...);
    write_log(log, logger::error, "%s error: %s; %s", what, st.error(), row.str());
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
};

}  // namespace arena
}  // namespace tapir
