/*
 * Gives the benchmarks the bare SQLite engine doing the database object's writes. open_as_service
 * lets the object create its tables on a new file, then reopens that file with a plain connection.
 * Each prepared_t subclass prepares one statement once; its run() binds a message's fields by
 * position, steps once and resets, so the same statement serves every call. connection_settings
 * and db_object_settings read the journal mode and sync level, and describe turns them into one
 * line.
 */
#include "bench/db/engine_baseline.h"

#include <sqlite3.h>

#include <cstdint>

#include "arena/db/db.h"
#include "over_watch.pb.h"

namespace bench_db {

namespace {

void discard_log(logger::level_t, const std::string&) {}

// sqlite3_column_text gives null for an SQL NULL, which would be invalid for building a
// std::string, so that case becomes an empty string.
std::string text_column(sqlite3_stmt* st, int col) {
  const unsigned char* text = sqlite3_column_text(st, col);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// First column of the first row of a query, as text; empty when none.
std::string query_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  std::string out;
  // Finalize runs even when prepare failed, because st is then null and finalizing null does
  // nothing.
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    out = text_column(st, 0);
  sqlite3_finalize(st);
  return out;
}

bool bind_text(sqlite3_stmt* st, int i, const std::string& s) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string need not outlive the step. The
  // explicit length keeps embedded NUL bytes.
  return sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT) ==
         SQLITE_OK;
}

// Steps a bound statement once and makes it ready for the next binds.
bool step_once(sqlite3_stmt* st) {
  // Reset right after the step lets the next call bind again. Reset keeps the old bindings, so
  // each run() rebinds every parameter.
  const bool done = sqlite3_step(st) == SQLITE_DONE;
  sqlite3_reset(st);
  return done;
}

}  // namespace

std::string describe(const settings_t& settings) {
  static const char* const names[] = {"OFF", "NORMAL", "FULL", "EXTRA"};
  const char* name =
      settings.synchronous >= 0 && settings.synchronous <= 3 ? names[settings.synchronous] : "?";
  return "journal_mode=" + settings.journal_mode +
         " synchronous=" + std::to_string(settings.synchronous) + " (" + name + ")";
}

settings_t connection_settings(sqlite3* db) {
  settings_t out;
  out.journal_mode = query_text(db, "PRAGMA journal_mode");
  const std::string sync = query_text(db, "PRAGMA synchronous");
  if (!sync.empty()) out.synchronous = std::stoi(sync);
  return out;
}

bool db_object_settings(const std::string& path, settings_t& out) {
  {
    tapir::arena::db_t db(discard_log);
    if (!db.open(path)) return false;
    db.exec_once(
        "create table bench_settings as select (select journal_mode from pragma_journal_mode) "
        "as journal_mode, (select synchronous from pragma_synchronous) as synchronous");
  }
  sqlite3* raw = nullptr;
  bool found = false;
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(raw, "select journal_mode, synchronous from bench_settings", -1, &st,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      out.journal_mode = text_column(st, 0);
      out.synchronous = sqlite3_column_int(st, 1);
      found = true;
    }
    sqlite3_finalize(st);
  }
  // The handle is closed even after a failed open, since SQLite may still hand one back; closing
  // null does nothing.
  sqlite3_close(raw);
  return found;
}

sqlite3* open_as_service(const std::string& path) {
  {
    // The object creates the file and its tables, and goes away before the plain connection opens.
    tapir::arena::db_t db(discard_log);
    if (!db.open(path)) return nullptr;
  }
  sqlite3* raw = nullptr;
  // Without SQLITE_OPEN_CREATE, this fails when the object left no file behind.
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(raw);
    return nullptr;
  }
  return raw;
}

prepared_t::prepared_t(sqlite3* db, const char* sql) {
  // Finalizing and nulling after a failure keeps ready() false.
  if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st_);
    st_ = nullptr;
  }
}

prepared_t::~prepared_t() { sqlite3_finalize(st_); }

singledata_insert_t::singledata_insert_t(sqlite3* db)
    : prepared_t(db,
                 "insert into singledata(user, is_valid, map_name, state_info, "
                 "pvp_type_info, start_time, stop_time, duration_time, best_over_all, "
                 "kills, bekills, continuoues, time, contribution) "
                 "values(?,?,?,?,?,?,?,?,?,?,?,?,?,?)") {}

// Bind results are ignored; only the step's outcome is returned. Column best_over_all is filled
// from is_best.
bool singledata_insert_t::run(const ::arena::singledata& m) {
  bind_text(st_, 1, m.user_name());
  sqlite3_bind_int64(st_, 2, m.is_valid());
  bind_text(st_, 3, m.map_name());
  sqlite3_bind_int64(st_, 4, m.state_info());
  sqlite3_bind_int64(st_, 5, m.pvp_type_info());
  sqlite3_bind_int64(st_, 6, m.start_time());
  sqlite3_bind_int64(st_, 7, m.stop_time());
  sqlite3_bind_int64(st_, 8, m.duration_time());
  sqlite3_bind_int64(st_, 9, m.is_best());
  sqlite3_bind_int64(st_, 10, m.kills());
  sqlite3_bind_int64(st_, 11, m.bekills());
  sqlite3_bind_int64(st_, 12, m.continuoues());
  sqlite3_bind_int64(st_, 13, m.time());
  sqlite3_bind_int64(st_, 14, static_cast<std::int64_t>(m.contribution()));
  return step_once(st_);
}

// Columns by position, in the message's field order, as the object writes them.
statistics_replace_t::statistics_replace_t(sqlite3* db)
    : prepared_t(db, "replace into usergamestatistics values(?,?,?,?,?,?,?,?,?,?,?)") {}

// The eleven unnamed placeholders fill every column by position, so the table's column order must
// match these indices.
bool statistics_replace_t::run(const ::arena::statistics& s) {
  bind_text(st_, 1, s.user());
  sqlite3_bind_int64(st_, 2, static_cast<std::int64_t>(s.gamesid()));
  sqlite3_bind_int64(st_, 3, s.duration_times());
  sqlite3_bind_int64(st_, 4, s.best_of_all());
  sqlite3_bind_int64(st_, 5, s.kills());
  sqlite3_bind_int64(st_, 6, s.bekills());
  sqlite3_bind_int64(st_, 7, s.continuoues());
  sqlite3_bind_int64(st_, 8, s.continue_win());
  sqlite3_bind_int64(st_, 9, s.continue_fail());
  sqlite3_bind_int64(st_, 10, s.header_img_id());
  sqlite3_bind_int64(st_, 11, s.wins());
  return step_once(st_);
}

statistics_delete_t::statistics_delete_t(sqlite3* db)
    : prepared_t(db, "delete from usergamestatistics where user=? and gamesid=?") {}

bool statistics_delete_t::run(const std::string& user, std::uint64_t gamesid, int& rows) {
  bind_text(st_, 1, user);
  sqlite3_bind_int64(st_, 2, static_cast<std::int64_t>(gamesid));
  const bool done = step_once(st_);
  // The count comes from the statement's own connection and is the number of rows the delete just
  // removed.
  rows = sqlite3_changes(sqlite3_db_handle(st_));
  return done;
}

prizelog_insert_t::prizelog_insert_t(sqlite3* db)
    : prepared_t(db,
                 "insert into prizelog(gamesid, user, obtaintime, computernumber) "
                 "values(?,?,?,?)") {}

bool prizelog_insert_t::run(const ::arena::prizelog& p) {
  sqlite3_bind_int64(st_, 1, static_cast<std::int64_t>(p.gamesid()));
  bind_text(st_, 2, p.user());
  sqlite3_bind_int64(st_, 3, p.obtaintime());
  bind_text(st_, 4, p.computernumber());
  return step_once(st_);
}

long long delete_matches_before(sqlite3* db, std::int64_t oldest_kept) {
  sqlite3_stmt* st = nullptr;
  // -1 stays when prepare or step fails. Otherwise rows with time below oldest_kept go; a row with
  // time equal to it is kept.
  long long deleted = -1;
  if (sqlite3_prepare_v2(db, "delete from singledata where time<?", -1, &st, nullptr) ==
      SQLITE_OK) {
    sqlite3_bind_int64(st, 1, oldest_kept);
    if (sqlite3_step(st) == SQLITE_DONE) deleted = sqlite3_changes(db);
  }
  sqlite3_finalize(st);
  return deleted;
}

bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace bench_db
