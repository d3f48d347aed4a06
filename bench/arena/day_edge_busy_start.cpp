// S: the morning start of a busy netbar's service. Wednesday evening's 8
// kills are made once by the service itself; copies of that file, each
// with a number of statistics rows of old activities added, are started on
// Thursday at 10:00, the stand-in main server answering the announcement
// with the activity list at once.

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/arena/arena_copy.h"
#include "bench/arena/day_edge_samples.h"
#include "tests/support/local_time.h"
#include "tests/support/temp_dir.h"

namespace bench_arena {

namespace {

// Each entry is one case, S1 to S4 in this order. It gives the rows added to Wednesday's file and
// how many Thursday starts are made on copies of it.
struct volume_t {
  int rows;    // statistics rows of old activities
  int starts;  // Thursday starts on copies of the file
};
const volume_t volumes[] = {{20000, 10}, {8000, 6}, {3000, 6}, {0, 3}};

// Players per old activity: 20,000 rows are 400 activities of 50 players.
constexpr int old_players = 50;
// Row i goes to activity 1000 + i / 50 and player "old" + i % 50. So 20,000 rows fill activities
// 1000 to 1399, with each player and activity pair once.
constexpr int first_old_activity = 1000;

// Adds the rows in one transaction; empty, or what went wrong.
std::string add_old_rows(const std::string& database, int rows) {
  // The steps are chained so the first failure stops the rest. failed sets error, the loop checks
  // it, and commit is tried only when it is still empty. Otherwise closing drops the uncommitted
  // rows.
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  std::string error;
  auto failed = [&] {
    // Uses SQLite's own message when a handle exists, and a fixed text when opening gave none.
    error = db ? sqlite3_errmsg(db) : "cannot open";
    return error;
  };
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "begin", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db,
                         "insert into usergamestatistics (user, gamesid, duration_times, kills, "
                         "bekills, wins, header_img_id) values (?1, ?2, ?3, ?4, ?5, 0, ?6)",
                         -1, &st, nullptr) != SQLITE_OK) {
    failed();
  }
  for (int i = 0; error.empty() && i < rows; ++i) {
    const std::string user = "old" + std::to_string(i % old_players);
    // Reset before each bind, so the one prepared statement serves every row.
    sqlite3_reset(st);
    // The figures vary with i but stay in small ranges: duration 600 to 1499, kills 0 to 36,
    // bekills 0 to 22, header 0 to 4, and wins always 0.
    if (sqlite3_bind_text(st, 1, user.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_bind_int64(st, 2, first_old_activity + i / old_players) != SQLITE_OK ||
        sqlite3_bind_int64(st, 3, 600 + i % 900) != SQLITE_OK ||
        sqlite3_bind_int64(st, 4, i % 37) != SQLITE_OK ||
        sqlite3_bind_int64(st, 5, i % 23) != SQLITE_OK ||
        sqlite3_bind_int64(st, 6, i % 5) != SQLITE_OK || sqlite3_step(st) != SQLITE_DONE)
      failed();
  }
  sqlite3_finalize(st);
  if (error.empty() && sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) != SQLITE_OK) failed();
  sqlite3_close(db);
  return error;
}

// The day of the last reset the file holds (its user version); -1 when
// it cannot be read.
long long stored_reset_day(const std::string& database) {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  long long day_number = -1;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "pragma user_version", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    day_number = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return day_number;
}

// Copies the whole config folder, database included. Returns false when any part fails; the
// error_code form does not throw.
bool copy_config(const std::string& from_dir, const std::string& to_dir) {
  std::error_code ec;
  std::filesystem::copy(from_dir + "/config", to_dir + "/config",
                        std::filesystem::copy_options::recursive, ec);
  return !ec;
}

// Commas go in from the right, so earlier positions stay valid. 1234567 gets one at 4, then at 1:
// 1,234,567. 20000 gets one only at 2: 20,000.
std::string thousands(int n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

// Wednesday's file is copied once and padded with the old rows. Each start then gets its own copy
// of that padded file, so every start begins from the same state, not from the previous start's
// writes.
finding_t busy_start(const std::string& library, const std::string& shim,
                     const test_support::temp_dir_t& evening_dir, long long reset_day,
                     const volume_t& v, int index) {
  const std::string name = "S" + std::to_string(index);
  const std::string what =
      name + " per_day kills: Wed 20:00 8 kills (no prize), SIGTERM; the file also holds " +
      thousands(v.rows) + " statistics rows of old activities (stored reset day " +
      std::to_string(reset_day) +
      "); start Thu 10:00, the main server sends the list at once in reply to session_type; a "
      "2-kill match; " +
      std::to_string(v.starts) + " starts";
  test_support::temp_dir_t file_dir("day_edge_s_file");
  if (!copy_config(evening_dir.path(), file_dir.path()))
    return not_measured(name, what, "cannot copy Wednesday's file");
  const std::string error = add_old_rows(file_dir.file("config/arena.db"), v.rows);
  if (!error.empty()) return not_measured(name, what, "adding the rows: " + error);

  // problem keeps only the latest reason a start went unmeasured.
  int measured = 0, won = 0, with_reset = 0;
  std::string problem;
  for (int s = 0; s < v.starts && !interrupted; ++s) {
    test_support::temp_dir_t dir("day_edge_s");
    if (!copy_config(file_dir.path(), dir.path())) {
      problem = "cannot copy the file";
      continue;
    }
    faked_arena_t svc(dir, library, all_day_config(), activities());
    svc.send_list_on_announcement(true);
    // Thursday 10:00 runs at real speed. mark_start runs just before the fork, so the clock's
    // reckoning begins with the child.
    faked_clock_t morning(test_support::local_time(2026, 12, 17, 10, 0, 0), 1);
    if (!svc.start(with_shim(morning.env(library), shim), [&morning] { morning.mark_start(); })) {
      problem = svc.error();
      continue;
    }
    // 2 kills reach the target of 10 only together with Wednesday's 8. A report here therefore
    // means the old kills outlived the missed reset.
    const outcome_t o = svc.play(first_player, 2, false, daily_kills);
    svc.stop();
    if (!o.judged) {
      problem = "the match was not judged";
      continue;
    }
    ++measured;
    if (o.reported) ++won;
    // Whether the reset ran at all in this start (the stop flushed the log).
    if (!stamps_of(read_log_lines(svc.log_folder()), reset_line).empty()) ++with_reset;
  }

  finding_t f;
  f.name = name;
  f.what = what;
  f.expected = "no prize in any start: Wednesday's 8 kills go with the reset missed while down";
  f.happened = "wins " + std::to_string(won) + "/" + std::to_string(measured) + " starts" +
               (won ? " (the 10-kill prize with Wednesday's 8 kills)" : std::string()) +
               "; a reset line in " + std::to_string(with_reset) + " of them" +
               (measured < v.starts ? "; " + std::to_string(v.starts - measured) +
                                          " starts not measured: " + problem
                                    : std::string());
  // A win is a FAIL even when some starts went unmeasured. For example, with 6 starts, 5 measured
  // and 0 wins, the case is not measured rather than passed.
  f.verdict = measured == 0 ? finding_t::not_measured
              : won > 0     ? finding_t::fail
              : measured < v.starts ? finding_t::not_measured
                                    : finding_t::pass;
  return f;
}

}  // namespace

// The evening file is made once by a real run, so its state is the service's own. Its scope ends
// before the file is read, by which point the service has been stopped and its objects are gone.
std::vector<finding_t> run_busy_start(const std::string& library, const std::string& shim) {
  const std::string what = "S per_day kills: Wednesday's file for the busy starts";
  // Wednesday evening once, by the service itself.
  test_support::temp_dir_t evening_dir("day_edge_s_wed");
  {
    faked_arena_t svc(evening_dir, library, all_day_config(), activities());
    faked_clock_t evening(wednesday(20, 0, 0), 1);
    if (!svc.start(with_shim(evening.env(library), shim), [&evening] { evening.mark_start(); }))
      return {not_measured("S", what, svc.error())};
    const outcome_t a = svc.play(first_player, 5, false, daily_kills);
    const outcome_t b = svc.play(first_player, 3, false, daily_kills);
    // 5 + 3 = 8 kills stay below the target of 10. A report on either match means the setup went
    // wrong, so the case is not measured.
    if (!a.judged || !b.judged || a.reported || b.reported)
      return {not_measured("S", what, "the evening's matches: " + said(a) + ", " + said(b))};
    // Waits until the 8 kills are on disk before SIGTERM, so the copies hold them.
    const stored_figures_t stored = wait_stored(svc, first_player, daily_kills, 8, -1);
    svc.stop();
    if (stored.kills != 8)
      return {not_measured("S", what, "Wednesday's kills on disk: " + std::to_string(stored.kills))};
  }
  // Read once from the unpadded file. The added rows leave user_version alone, so the value holds
  // for every case's text.
  const long long reset_day = stored_reset_day(evening_dir.file("config/arena.db"));
  std::vector<finding_t> out;
  int index = 1;
  // An interrupt stops the loop, and later volumes get no finding.
  for (const volume_t& v : volumes) {
    if (interrupted) break;
    out.push_back(busy_start(library, shim, evening_dir, reset_day, v, index++));
  }
  return out;
}

}  // namespace bench_arena
