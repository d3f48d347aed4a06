#pragma once

// The state of user_msg_t: the player tables with their locks, the task queue
// and the worker.
//
// Lock order in arena. A thread that holds one of these locks takes only
// locks further down the list, never one above it:
//   0. the day's mutex (day_state_t): held by the daily reset and the
//      recount for their whole run, so the two never interleave, by a grant
//      from its count to its prize row, by a judgement that finds a reset
//      due, and after a match that gave an activity its first figures while
//      its line goes to the day's table; nothing is held when it is taken;
//   1. the kept writes' storing lock (db_t): held while kept writes are
//      stored and while their owners are told, after the connection is free
//      (a stored prize row's fate takes the prize log); selects of matches
//      take it before the connection;
//   2. the data manager's prize log: the recount holds it for its walk (and
//      looks activities up in a copy of the table taken before it);
//   3. the data manager's activity table: the worker's judgement and the
//      activity-list query hold it for their walks;
//   4. user_statistics: a record is changed and written under it;
//   5. one prize counter;
//   6. the database connection (each statement, a transaction from begin to
//      commit), then the kept writes' queue lock inside it.
// The rest are leaves, taken with nothing inside them: the centre logins,
// online players, pending reports, the player texts, the task queue and the
// logger. Nothing that holds the connection calls out of the database layer,
// so no lock above can be waited for while the connection is held.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "arena/db/db.h"
#include "arena/gbk_names.h"
#include "arena/local_time.h"
#include "arena/match_outbox.h"
#include "arena/pending_reports.h"
#include "arena/prize_counter.h"
#include "arena/send_fn.h"
#include "arena/user_msg.h"
#include "arena/voice_cmd.h"
#include "framework/logger/level.h"
#include "framework/logger/write_log.h"

namespace arena {
class info;
class prizelog;
class singledata;
class statistics;
class user_login;
}  // namespace arena

namespace tapir_http {
class arena_record_info;
}

namespace tapir::arena {

class data_mgr_t;

using statistics_ptr_t = std::shared_ptr<::arena::statistics>;

// activity id -> player name -> accumulated figures. The mutex also guards
// every change of a record (judgement, grant and daily reset run on three
// threads and change the same shared records).
struct statistics_table_t {
  std::mutex mutex;
  std::map<std::uint64_t, std::map<std::string, statistics_ptr_t>> records;
};

// player name -> time of the last greeting turn (seconds since 1970).
struct login_time_table_t {
  std::mutex mutex;
  std::map<std::string, std::int64_t> times;
};

// player name -> activity id -> text of the last judgement (empty: passed).
struct not_achieved_table_t {
  std::mutex mutex;
  std::map<std::string, std::map<std::uint64_t, std::string>> texts;
};

// client address -> player name.
struct player_table_t {
  std::mutex mutex;
  std::map<std::string, std::string> players;
};

// An activity whose players have figures: its type as last listed (-1 when
// not listed since its figures were loaded) and the last 23:58 whose reset
// its figures have had.
struct activity_day_t {
  std::int32_t type = -1;
  std::int64_t applied = 0;
  // A range's stop time as last listed; not stored, so not known after a
  // restart until a list names the activity.
  std::int64_t stop = 0;
  bool stop_known = false;
  // A clock correction met while the type (a range's stop) was not known:
  // the 23:58s it passed over, after owed_from up to owed_to (0: none), and
  // whether a week ended among them. Judged by the first list that names
  // the activity.
  std::int64_t owed_from = 0;
  std::int64_t owed_to = 0;
  bool owed_week = false;
  // What the day's table holds of it.
  bool operator==(const activity_day_t& o) const {
    return type == o.type && applied == o.applied && owed_from == o.owed_from &&
           owed_to == o.owed_to && owed_week == o.owed_week;
  }
};

// Where a period's prizes begin in the order of grants.
struct prize_place_t {
  // The first grant (data_mgr_t::next_prize_grant) that counts.
  std::uint64_t from = 0;
  // Found by the prizes' times (a file without the places, or the first
  // reset since start): a prize granted from `from` up to before `until`
  // (those there were then) counts only when stamped at or after
  // stamped_from; 0: every one counts.
  std::int64_t stamped_from = 0;
  std::uint64_t until = 0;
};

// Where the daily reset stands. Times are seconds since 1970. What a restart
// needs of it is stored with each reset: the last reset's day in the file's
// header, the rest in the day's table.
struct day_state_t {
  std::mutex mutex;
  // 23:58 of the last reset that ran. Only set_last() and the others below
  // change it.
  std::int64_t last_reset = 0;
  // The latest 23:58 the clock has reached: past last_reset while a reset
  // is due that has not run (it waits for the first list). Neither a clock
  // set back by up to a day nor a restart lowers it; a correction does.
  std::int64_t reached = 0;
  // The next 23:58 after last_reset, read without the mutex: a judgement or
  // a grant before it has no reset to run first.
  std::atomic<std::int64_t> next_due{0};
  // The 23:58 a day before the latest reached: a clock at or before it was
  // corrected back by days. Read without the mutex, as next_due.
  std::atomic<std::int64_t> corrected_below{0};
  // Activities with players' figures. One left out of a list at a reset
  // keeps the reset it had, and catches up when a list brings it back.
  std::map<std::uint64_t, activity_day_t> activities;
  // Where the prizes that count toward the day and toward the week begin:
  // the resets' places in the order of grants, which a clock moved back
  // cannot shuffle.
  prize_place_t day_place;
  prize_place_t week_place;
  // The first grant after the last clock correction (0: none): prizes
  // before it may be stamped ahead of the corrected clock.
  std::uint64_t corrected_from = 0;
  // Whether an activity list has come since start: the reset needs the
  // activities' types, so until then no reset runs and the days stay due.
  bool activities_arrived = false;
  // Whether a reset has run since start: the first one places the day's
  // prizes by their times, since the places a lost write of a reset would
  // have stored are not known.
  bool reset_since_start = false;
  // Whether start has read the stored state.
  bool loaded = false;

  // The latest of the last reset and the 23:58 reached.
  std::int64_t top() const { return std::max(last_reset, reached); }
  // A reset ran at at (the latest reached, or later).
  void set_last(std::int64_t at);
  // The clock reached the 23:58 at, later than any before.
  void reach(std::int64_t at);
  // A correction: the period starts again at at.
  void correct_to(std::int64_t at);
  // The day begins at last, the last reset, with nothing else known.
  void begin_at(std::int64_t last);
  // Read without the mutex: nothing to do at now, neither a reset due nor a
  // clock set back by more than a day before the latest 23:58 reached.
  bool settled_at(std::int64_t now) const;

 private:
  void publish();
};

// Unbounded queue of the worker's tasks.
struct task_queue_t {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
};

struct user_msg_t::impl {
  impl(log_callback_t log, voice_fn_t voice, send_fn_t send, data_mgr_t* data,
       task::timing_task_service_t* timing, std::function<bool()> debug_enabled);

  // Debug and trace lines go through here: when the log drops them, their
  // text is not made at all.
  bool debug_wanted() const { return !debug_enabled || debug_enabled(); }
  template <typename... Args>
  void log_debug(logger::level_t level, const char* format, const Args&... args) {
    if (debug_wanted()) write_log(log, level, format, args...);
  }

  // The match's own messages (the judgement's outcome, prize reports, the
  // record) go through send_of_match; everything else leaves at once.
  void send_of_match(const tapir::pb::message_ptr_t& message) {
    if (match_outbox) {
      match_outbox->add(message);
    } else {
      send(message);
    }
  }

  log_callback_t log;
  voice_fn_t voice;
  send_fn_t send;
  // The outbox of the match the worker is processing (worker thread only);
  // null outside a match, so a judgement or report made on its own sends at
  // once.
  match_outbox_t* match_outbox = nullptr;
  data_mgr_t* data;
  prize_count_table_t prize_counts;
  // Reports not answered yet: they count toward the limit like granted
  // prizes.
  pending_reports_t pending_reports;
  // The wall clock the day's boundary is read by, in seconds (a seam for
  // tests).
  std::function<std::int64_t()> day_clock = now_seconds;
  // The clock the reports age by (a seam for tests).
  std::function<pending_reports_t::time_point_t()> report_clock = [] {
    return std::chrono::steady_clock::now();
  };
  statistics_table_t user_statistics;
  day_state_t day;
  // Set by a judgement that gave an activity its first figures.
  std::atomic<bool> new_figures{false};
  task_queue_t tasks;
  std::atomic<bool> stop{false};
  std::thread worker;
  task::timing_task_service_t* timing;
  login_time_table_t login_times;
  not_achieved_table_t not_achieved_texts;
  player_table_t players_by_ip;
  std::function<bool()> debug_enabled;
  // Names in the judgement's opening line.
  gbk_names_t gbk_names;

  // Judges one match against one activity: sends notify_update_data and
  // not_achieved, stores the player's text, accumulates and stores the
  // statistics, fills the record entry. True when the match counts.
  bool judge_activity(const std::shared_ptr<::arena::info>& activity,
                      const std::shared_ptr<::arena::user_login>& user,
                      const std::shared_ptr<::arena::singledata>& data,
                      const statistics_ptr_t& holder, const std::string& address,
                      tapir_http::arena_record_info* entry);

  // The counter of an activity type (created when missing).
  prize_counter_t& prize_counter(std::int32_t type) { return prize_counts.of(type); }
  // What the player's limit in the activity is checked against: prizes
  // granted in its period plus reports still waiting for their answer.
  std::uint32_t prizes_toward_limit(const ::arena::info& activity, const std::string& player);
  // The player last seen at the address; empty when none.
  std::string player_at(const std::string& address);
  // Clears the eight counters of (activity, player) and writes the cleared
  // record to the database. False when there is no record.
  bool clear_statistics(std::uint64_t activity, const std::string& player);

  // The bodies of replace_activities, rebuild_prize_counts and daily_reset
  // at a given time (seconds since 1970), so they can be run for any day.
  // The first two run the resets due at now first.
  void replace_activities_at(const activity_list_t& activities, std::int64_t now);
  void rebuild_prize_counts_at(std::int64_t now);
  void daily_reset_at(std::int64_t due);
  // The last reset is the last 23:58 not after at (start, and tests).
  void set_last_reset(std::int64_t at);
  // At start: the last reset as the database tells it, with the day's
  // table. A file without the day (from before it was kept) counts as reset
  // at its last write; an empty one as reset up to now.
  void load_last_reset(std::int64_t now);
  // At start, before the worker: the stored statistics, then the last reset.
  void load_stored(std::int64_t now);

  // Before a judgement or a grant at now: the reset due, if any, runs first,
  // so from 23:58:00 on they belong to the new day however late the task is.
  void enter_day(std::int64_t now);
  // With the day's mutex held: the resets due at now, once an activity list
  // has told the activities' types; before it, what the clock tells (a
  // correction, a 23:58 reached) is noted and stored.
  void reset_if_due(std::int64_t now);
  // With the day's and the statistics table's mutexes held: a correction
  // seen at now, and the 23:58 reached. True when the day's state changed
  // in a way a restart must know; corrected tells whether it was a
  // correction.
  bool observe(std::int64_t now, bool& corrected);
  // With both mutexes held: what observe() changed goes to the file.
  void store_observed(bool corrected);
  void store_day_rows(const day_rows_t& rows, bool corrected);
  // With the day's mutex held: one reset over every 23:58 after the last
  // reset up to the last one not after now, and each listed activity's
  // figures brought up to it, by the activities' types.
  // True when prizes already granted count toward the new day (placed by
  // their times): the counters want a recount.
  bool run_due_resets(std::int64_t now, const activity_list_t& activities);
  // With the day's and the statistics table's mutexes held: a clock set
  // back by more than a day was corrected. The period follows the clock
  // from now on: what counts now counts toward the day it is in, and goes
  // at the first 23:58 it reaches.
  void correct_clock(std::int64_t now);
  // With both mutexes held: every activity with figures has its line.
  void note_activities_with_figures();
  // After a match that gave an activity its first figures: its line, with
  // its type, goes to the day's table.
  void note_new_figures();
  // The day's table as the state stands.
  day_rows_t day_rows() const;
  // Before the statistics table's lock: each prize's grant number and
  // stamp, from the grant after on, in the order of grants.
  std::vector<std::pair<std::uint64_t, std::int64_t>> prize_stamps(std::uint64_t after) const;
  // The place of the first prize (not before grant after) stamped from
  // `from` on; the next grant, every one counting, when none is.
  prize_place_t place_by_stamps(const std::vector<std::pair<std::uint64_t, std::int64_t>>& stamps,
                                std::uint64_t after, std::int64_t from) const;
  // With the day's mutex held: the four counters anew from the prize log.
  void recount(std::int64_t now);
};

// The first moment the daily reset is due for a start at now (seconds since
// 1970): 23:58 local time of now's date, already past after 23:58, so the
// task then looks at once.
std::int64_t daily_reset_first_due(std::int64_t now);

// Adds one match to a statistics record by the activity's type: running
// figures for per_day, per_week and range; the best single match for single.
void accumulate_statistics(::arena::statistics& statistics, const ::arena::info& activity,
                           const ::arena::singledata& data, const ::arena::user_login& user);

// Sets the eight counters to 0 and marks them not present; user, gamesid and
// header_img_id stay.
void clear_statistics_counters(::arena::statistics& statistics);

// The statistics figure an activity's style is judged by (0 for damage and
// unknown styles).
std::uint32_t style_value(const ::arena::statistics& statistics, std::int64_t style);

}  // namespace tapir::arena
