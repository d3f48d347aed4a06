#pragma once

// The service's database: prize log, match rows and per-activity player
// statistics in one SQLite file.
//
//   tapir::arena::db_t db(log);
//   if (!db.open(exe_dir + "config/arena.db")) ...;   // creates file and tables
//   db.select_prizelog([](const std::shared_ptr<::arena::prizelog>& row) { ... });
//   std::int64_t rowid = 0;
//   db.insert_prizelog(prize, rowid);
//
// One connection serves every thread; operations may run concurrently.
// A lock another process holds on the file (a database browser, a backup)
// is waited for up to db_busy_timeout before a statement counts as refused.
// Writes return false only when an exception reached them (it is logged at
// error level); a write the engine refuses does nothing (a refused insert
// reports rowid 0) and is logged at error level with the engine's text and
// the row's identifying values. A select the engine refuses is logged the
// same way, with what it asked for, and returns false: the rows it delivered
// before are not the table.
//
// Once the service runs (start_kept_writes), nothing waits in the engine: a
// write refused because another program holds the database is kept in
// memory, in order with every write after it, and stored by a thread of its
// own once the database takes writes again (see kept_writes.h). Selects of
// matches count the kept ones as stored.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/logger/level.h"

namespace arena {
class prizelog;
class singledata;
class statistics;
}  // namespace arena

namespace tapir {
namespace arena {

// Long enough for another program's short transaction or a backup's copy
// of the file; short enough that a start held up by a lock that stays ends
// with its error within half a minute.
constexpr std::chrono::milliseconds db_busy_timeout{5000};

// Writes kept at most while another program holds the database: a few hours
// of a busy netbar's matches and statistics, a few megabytes. Past it a
// write is lost with its line (prize rows and the daily reset excepted).
constexpr std::size_t kept_writes_limit = 10000;

// How long the last try at stop waits for another program's lock.
constexpr std::chrono::milliseconds kept_writes_stop_wait{2000};

// One activity's line in the day's table: its type as last listed and the
// day (YYYYMMDD) of the last 23:58 reset its players' figures had.
struct activity_day_row_t {
  std::uint64_t id = 0;
  std::int32_t type = -1;
  std::int32_t reset_date = 0;
  // A clock correction its figures met while their type (or a range's stop
  // time) was not known, kept for the first list that names the activity:
  // the days it passed over, after owed_from up to owed_to (YYYYMMDD; 0:
  // none), and whether a week ended among them.
  std::int32_t owed_from = 0;
  std::int32_t owed_to = 0;
  bool owed_week = false;
};

// A prize row's id as the engine gives it: set by the insert inside the
// transaction that stores it, so that a later write of the same
// transaction (kept writes are stored together) can name the row. 0 while
// the row is not stored: kept, or refused for good.
struct prize_row_id_t {
  std::atomic<std::int64_t> id{0};
};
using prize_row_id_ptr = std::shared_ptr<prize_row_id_t>;

// Where a period's prizes begin in the prize log.
struct prize_place_row_t {
  // Whether there is one (a correction's place may not be).
  bool write = false;
  // The prizes it may begin at, in the order they were granted: the first
  // whose row is stored when the table is written names the place; none:
  // the next row stored.
  std::vector<prize_row_id_ptr> rows;
  // Found by the prizes' times: a prize from rows up to before until
  // (read the same way) counts only when stamped from this day's 23:58 on
  // (YYYYMMDD; 0: every one does).
  std::int32_t stamped_from = 0;
  std::vector<prize_row_id_ptr> until;
};

// What a reset stores beside its deletes, so a restart goes on from it.
struct day_rows_t {
  // The table is written whole: what is not here is not kept.
  std::vector<activity_day_row_t> activities;
  // Where the day's (the week's) prizes begin, and the first prize granted
  // after the last clock correction (not written: none).
  prize_place_row_t day_place;
  prize_place_row_t week_place;
  prize_place_row_t correction_place;
  // The latest 23:58 the clock has reached (YYYYMMDD), when it is past the
  // last reset: a reset due that has not run yet. 0: none.
  std::int32_t reached_date = 0;
};

// The day's table as a start reads it, every line checked: what is not
// usable is left out, so the start reads it as a file without the table
// would.
struct day_table_t {
  std::vector<activity_day_row_t> activities;
  // The first prize row that counts toward the day (the week); 0: not
  // stored, counted from the prizes' times.
  std::int64_t day_bound = 0;
  std::int64_t week_bound = 0;
  // The days their prizes must be stamped from (YYYYMMDD; 0: none), and
  // the rows up to which that holds.
  std::int32_t day_stamped_from = 0;
  std::int32_t week_stamped_from = 0;
  std::int64_t day_until = 0;
  std::int64_t week_until = 0;
  // The first prize row granted after the last clock correction; 0: none.
  std::int64_t correction_bound = 0;
  std::int32_t reached_date = 0;
};

class db_t {
 public:
  using prizelog_fn_t = std::function<void(const std::shared_ptr<::arena::prizelog>&)>;
  using singledata_fn_t = std::function<void(const std::shared_ptr<::arena::singledata>&)>;
  using statistics_fn_t = std::function<void(const std::shared_ptr<::arena::statistics>&)>;
  // What became of a row: its id once stored, -1 when it is lost.
  using fate_fn_t = std::function<void(std::int64_t rowid)>;

  explicit db_t(log_callback_t log, std::size_t kept_limit = kept_writes_limit);
  // Closes the connection; errors are ignored.
  ~db_t();

  db_t(const db_t&) = delete;
  db_t& operator=(const db_t&) = delete;

  // Opens the file read-write, creating it (and its folder) when missing,
  // then makes sure the tables exist. Logs and returns false when the file
  // cannot be opened.
  bool open(const std::string& path);

  // Runs one statement text once; false only when an exception reached it
  // (a closed connection). Writes no log line.
  bool exec_once(const std::string& text);

  // From here on writes held back by another program's lock are kept (and
  // tried each second), and no statement waits in the engine.
  void start_kept_writes();
  // Tries what is kept once more, waiting up to kept_writes_stop_wait for
  // the lock, and names each write still not stored in its line. Writes
  // after it wait in the engine again.
  void stop_kept_writes();
  // Writes kept now.
  std::size_t kept_writes() const;

  // Selects return false when the engine refused them (or an exception
  // reached them), after fn has seen the rows read before.
  // Calls fn once per stored prize, in the engine's order.
  bool select_prizelog(const prizelog_fn_t& fn);
  // rowid: the new row's id; 0 when the row is not stored now (refused, or
  // kept). rewards_name: the prize's name, which the row does not hold; it
  // goes into the error line of a refused row. fate: told once what became
  // of the row, a kept row's id included, when it is stored later (on the
  // kept writes' thread); never with the connection held. A prize row is
  // kept even past the limit of kept writes. row_id (when given) follows
  // each try at storing the row.
  bool insert_prizelog(const std::shared_ptr<::arena::prizelog>& row, std::int64_t& rowid,
                       const std::string& rewards_name = std::string(),
                       fate_fn_t fate = fate_fn_t(), prize_row_id_ptr row_id = nullptr);

  // computer_name: the terminal of the match, which the row does not hold;
  // it goes into the error line of a refused row.
  bool insert_singledata(const std::shared_ptr<::arena::singledata>& row, std::int64_t& rowid,
                         const std::string& computer_name = std::string());
  // Calls fn once per match with after < time < before.
  bool select_singledata(const singledata_fn_t& fn, std::int64_t after, std::int64_t before);
  // Deletes the matches older than 90 days.
  bool delete_old_singledata();

  bool select_statistics(const statistics_fn_t& fn);
  // Writes the row of (user, gamesid), replacing an existing one.
  bool replace_statistics(std::shared_ptr<::arena::statistics> row);
  // Deletes the row of (user, gamesid).
  bool delete_statistics(const std::shared_ptr<::arena::statistics>& row);

  // The daily reset's deletes as one transaction: the row of (user,
  // gamesid) of every record given, then the matches older than 90 days.
  // The connection is held from begin to commit, so no other thread's
  // statement joins the transaction or is rolled back with it. A refused
  // delete writes its usual line and the others go on; when the transaction
  // cannot begin or commit (or the engine ends it), no row is deleted and one
  // line says so; when another program holds the database, the reset is
  // kept like any write, even past the limit. False only when an exception
  // reached it.
  // reset_date (YYYYMMDD, 0: left as it is) is stored in the same
  // transaction as the day of the last reset that ran, in the file's header
  // (its user version), so a restart knows which resets it missed.
  // day_rows (when given) replaces the day's table in the same
  // transaction.
  bool delete_reset_rows(const std::vector<std::shared_ptr<::arena::statistics>>& rows,
                         std::int32_t reset_date = 0, const day_rows_t* day_rows = nullptr);
  // Replaces the day's table alone, in a transaction of its own, kept like
  // any write while another program holds the file.
  bool write_day_rows(const day_rows_t& day_rows);
  // The day's table, its lines checked against the header's day
  // (YYYYMMDD) and the prize log: a table written for another day than the
  // header's (its write refused), or not shaped as the day's table, reads
  // as none, and a bad line as no line; each with its line in the log.
  // False when the engine refused the read.
  bool read_day_rows(day_table_t& table, std::int32_t header_date);
  // Stores the day of the last reset alone (YYYYMMDD), as a write kept
  // like the others while another program holds the file.
  bool write_reset_date(std::int32_t reset_date);
  // The day of the last reset stored (YYYYMMDD); 0 in a file that has none.
  // False when the engine refused the read.
  bool read_reset_date(std::int32_t& date);
  // The latest time of a match or a prize stored (seconds since 1970); 0
  // when there is none. False when the engine refused the read.
  bool read_last_write_time(std::int64_t& time);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace arena
}  // namespace tapir
