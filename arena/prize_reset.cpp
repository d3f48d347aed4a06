// The prize counters' recount after a new activity list, and the daily reset
// at 23:58, with the resets missed while the service was down caught up.

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <vector>

#include "arena/data_mgr.h"
#include "arena/day_boundary.h"
#include "arena/db/db.h"
#include "arena/local_time.h"
#include "arena/user_msg_impl.h"
#include "framework/logger/write_log.h"
#include "framework/task/daily_at.h"
#include "over_watch.pb.h"

namespace tapir::arena {

namespace {

// Whether the span of days (last, latest] holds a week's end: a Sunday's
// 23:58.
bool week_ends_in(std::int64_t last, std::int64_t latest) {
  int days = 0;
  for (std::int64_t t = task::next_time_of_day(last, daily_reset_second); t > last && t <= latest;
       t = task::next_time_of_day(t, daily_reset_second)) {
    if (++days > 7) return true;
    std::tm tm{};
    if (local_tm(t, tm) && tm.tm_wday == 0) return true;
  }
  return false;
}

// The Sunday 23:58 at or before a 23:58 moment: where its week began.
std::int64_t week_start_of(std::int64_t at) {
  for (int days = 0; days < 7; ++days) {
    std::tm tm{};
    if (!local_tm(at, tm) || tm.tm_wday == 0) break;
    at = task::local_time_of_day(at, daily_reset_second, -1);
  }
  return at;
}

// A time before any reset: figures reset up to it are over for every type,
// a range's whatever its stop time.
std::int64_t long_ago() { return reset_moment_of(19700102); }

// Whether figures reset up to from are over by to, by the activity's type;
// a range's end at stop.
bool figures_over(std::int32_t type, std::int64_t from, std::int64_t to, std::int64_t stop) {
  if (from <= long_ago()) return true;
  switch (type) {
    case ::arena::info::single:
    case ::arena::info::per_day:
      return to > from;
    case ::arena::info::per_week:
      // A week ends with Sunday's 23:58.
      return week_ends_in(from, to);
    case ::arena::info::range:
      return from < stop && stop <= to;
    default:
      return false;
  }
}

// Whether an activity's figures can be judged at a correction: its type is
// known, and a range's stop time.
bool judgeable(const activity_day_t& a) {
  return a.type >= 0 && (a.type != ::arena::info::range || a.stop_known);
}

// Whether a correction kept for an activity ended its figures, judged by
// the type it is listed with now.
bool owed_over(const activity_day_t& a, std::int32_t type, std::int64_t stop) {
  switch (type) {
    case ::arena::info::single:
    case ::arena::info::per_day:
      return true;
    case ::arena::info::per_week:
      return a.owed_week;
    case ::arena::info::range:
      return a.owed_from < stop && stop <= a.owed_to;
    default:
      return false;
  }
}

}  // namespace

void user_msg_t::replace_activities(const activity_list_t& activities) {
  impl_->replace_activities_at(activities, now_seconds());
}

void user_msg_t::rebuild_prize_counts() { impl_->rebuild_prize_counts_at(now_seconds()); }

void user_msg_t::daily_reset(std::int64_t due) {
  try {
    impl_->daily_reset_at(due);
  } catch (const std::exception& e) {
    write_log(impl_->log, logger::error, "%s", e.what());
  }
}

std::int64_t daily_reset_first_due(std::int64_t now) {
  return task::local_time_of_day(now, daily_reset_second);
}

void user_msg_t::impl::replace_activities_at(const activity_list_t& activities, std::int64_t now) {
  std::lock_guard<std::mutex> lock(day.mutex);
  day.activities_arrived = true;
  // The resets due run with the new list's types before it takes the old
  // one's place: no judgement meets a day's figures that are due to go
  // with the new activities. An id twice keeps its first activity, as in
  // the table.
  std::map<std::uint64_t, activity_ptr_t, std::greater<std::uint64_t>> by_id;
  for (const auto& entry : activities) {
    if (entry.second) by_id.emplace(entry.first, entry.second);
  }
  run_due_resets(now, activity_list_t(by_id.begin(), by_id.end()));
  data->clear_activities();
  for (const auto& entry : activities) data->insert_activity(entry.first, entry.second);
  recount(now);
}

void user_msg_t::impl::rebuild_prize_counts_at(std::int64_t now) {
  std::lock_guard<std::mutex> lock(day.mutex);
  day.activities_arrived = true;
  run_due_resets(now, data->activities());
  recount(now);
}

void user_msg_t::impl::daily_reset_at(std::int64_t due) {
  std::lock_guard<std::mutex> lock(day.mutex);
  reset_if_due(due);
}

void user_msg_t::impl::enter_day(std::int64_t now) {
  if (day.settled_at(now)) return;
  std::lock_guard<std::mutex> lock(day.mutex);
  reset_if_due(now);
}

void user_msg_t::impl::reset_if_due(std::int64_t now) {
  if (day.settled_at(now)) return;
  if (day.activities_arrived) {
    // Prizes placed in the new day by their times count at once.
    if (run_due_resets(now, data->activities())) recount(now);
    return;
  }
  // Without the activities' types nothing can be reset: the day stays due
  // for the first list. What the clock has shown is kept all the same, so
  // a 23:58 reached before the list is not lost to a set-back or a restart.
  std::lock_guard<std::mutex> statistics_lock(user_statistics.mutex);
  bool corrected = false;
  if (observe(now, corrected)) store_observed(corrected);
}

bool user_msg_t::impl::observe(std::int64_t now, bool& corrected) {
  // A clock set back by up to a day leaves the day already reached as it
  // is, so it is never reset twice and its counts never come back.
  corrected = now <= task::local_time_of_day(day.top(), daily_reset_second, -1);
  if (corrected) correct_clock(now);
  const std::int64_t latest = task::last_time_of_day(now, daily_reset_second);
  if (latest <= day.reached) return corrected;
  day.reach(latest);
  return corrected || latest > day.last_reset;
}

void day_state_t::publish() {
  corrected_below.store(task::local_time_of_day(top(), daily_reset_second, -1),
                        std::memory_order_release);
  next_due.store(task::next_time_of_day(last_reset, daily_reset_second),
                 std::memory_order_release);
}

void day_state_t::set_last(std::int64_t at) {
  last_reset = at;
  reached = std::max(reached, at);
  publish();
}

void day_state_t::reach(std::int64_t at) {
  reached = at;
  publish();
}

void day_state_t::correct_to(std::int64_t at) {
  last_reset = at;
  reached = at;
  publish();
}

bool day_state_t::settled_at(std::int64_t now) const {
  return now < next_due.load(std::memory_order_acquire) &&
         now > corrected_below.load(std::memory_order_acquire);
}

void day_state_t::begin_at(std::int64_t last) {
  correct_to(last);
  activities.clear();
  // Nothing known of the prizes' places: they count by their times.
  const std::uint64_t every = std::numeric_limits<std::uint64_t>::max();
  day_place = prize_place_t{0, last, every};
  week_place = prize_place_t{0, week_start_of(last), every};
  corrected_from = 0;
  reset_since_start = false;
}

void user_msg_t::impl::set_last_reset(std::int64_t at) {
  std::lock_guard<std::mutex> lock(day.mutex);
  day.begin_at(task::last_time_of_day(at, daily_reset_second));
  day.loaded = true;
}

void user_msg_t::impl::load_last_reset(std::int64_t now) {
  std::int32_t date = 0;
  std::int64_t last_write = 0;
  std::int64_t last = -1;
  const bool read = data->db()->read_reset_date(date);
  if (read && date != 0) {
    last = reset_moment_of(date);
  } else if (read && data->db()->read_last_write_time(last_write) &&
             date_number(last_write) != 0) {
    // A file from before the date was kept: reset at its last write.
    last = task::last_time_of_day(last_write, daily_reset_second);
  }
  // An empty file (or one not read) has nothing to catch up.
  if (last < 0) last = task::last_time_of_day(now, daily_reset_second);
  // A file without the table (or whose table cannot be trusted) reads as
  // every activity reset up to its day, every prize of the day counted by
  // its time.
  day_table_t table;
  const bool table_read = read && data->db()->read_day_rows(table, date);
  if (!table_read) table = day_table_t();

  std::lock_guard<std::mutex> lock(day.mutex);
  day.begin_at(last);
  for (const auto& row : table.activities) {
    const std::int64_t applied = reset_moment_of(row.reset_date);
    activity_day_t a;
    a.type = row.type;
    a.applied = applied < 0 ? last : std::min(applied, last);
    if (row.owed_to != 0) {
      a.owed_from = reset_moment_of(row.owed_from);
      a.owed_to = reset_moment_of(row.owed_to);
      a.owed_week = row.owed_week;
    }
    day.activities[row.id] = a;
  }
  if (table.reached_date != 0) {
    const std::int64_t reached = reset_moment_of(table.reached_date);
    if (reached > day.reached) day.reach(reached);
  }
  // A bound past the prizes loaded stands for the next one granted. A file
  // from before the bounds were kept has its prizes in the order of their
  // times: the first stamped in the period starts it.
  const std::uint64_t next = data->next_prize_grant();
  const auto stored = [next](std::int64_t bound) {
    return std::min(static_cast<std::uint64_t>(bound), next);
  };
  const auto stamps = prize_stamps(0);
  const auto place = [&](std::int64_t bound, std::int32_t stamped_from, std::int64_t until,
                         std::int64_t start) {
    if (bound <= 0) return place_by_stamps(stamps, 0, start);
    if (stamped_from == 0) return prize_place_t{stored(bound), 0, 0};
    return prize_place_t{stored(bound), reset_moment_of(stamped_from), stored(until)};
  };
  day.day_place = place(table.day_bound, table.day_stamped_from, table.day_until, last);
  day.week_place =
      place(table.week_bound, table.week_stamped_from, table.week_until, week_start_of(last));
  day.corrected_from = table.correction_bound > 0 ? stored(table.correction_bound) : 0;
  // Places found by the prizes' times are kept as found: a later start
  // on a clock corrected meanwhile would find others.
  // (Not when the table could not be read: its lines stay for a later
  // start.)
  const bool placed_by_stamps =
      table_read && (table.day_bound <= 0 || table.week_bound <= 0);
  day.loaded = true;
  // A file without the day gets the one worked out now, before anything
  // else is written: later writes must not move it before the next reset
  // stores its own, and the day's table is written for it.
  if (read && date == 0) data->db()->write_reset_date(date_number(last));
  // A stored day up to a day ahead of the clock stays: the clock was set
  // back across 23:58 after that reset, which must not run again. More than
  // that is a clock corrected back by days. A 23:58 the start reaches is
  // kept for the first list's reset.
  std::lock_guard<std::mutex> statistics_lock(user_statistics.mutex);
  bool corrected = false;
  if (observe(now, corrected) || placed_by_stamps) store_day_rows(day_rows(), corrected);
}

void user_msg_t::impl::store_observed(bool corrected) {
  store_day_rows(day_rows(), corrected);
}

void user_msg_t::impl::store_day_rows(const day_rows_t& rows, bool corrected) {
  // A correction moves the header's day back, with the table in one
  // transaction.
  if (corrected) {
    data->db()->delete_reset_rows({}, date_number(day.last_reset), &rows);
  } else {
    data->db()->write_day_rows(rows);
  }
}

std::vector<std::pair<std::uint64_t, std::int64_t>> user_msg_t::impl::prize_stamps(
    std::uint64_t after) const {
  std::vector<std::pair<std::uint64_t, std::int64_t>> stamps;
  data->for_each_prize_by_grant(
      [&](std::uint64_t grant, const std::shared_ptr<::arena::prizelog>& row) {
        if (grant >= after) stamps.emplace_back(grant, row->obtaintime());
      });
  // The log is walked by row: a prize whose row is not stored (kept, or
  // lost for good) comes after every stored one, whatever its grant.
  std::sort(stamps.begin(), stamps.end());
  return stamps;
}

prize_place_t user_msg_t::impl::place_by_stamps(
    const std::vector<std::pair<std::uint64_t, std::int64_t>>& stamps, std::uint64_t after,
    std::int64_t from) const {
  for (const auto& s : stamps) {
    if (s.first >= after && s.second >= from) {
      return {s.first, from, data->next_prize_grant()};
    }
  }
  return {data->next_prize_grant(), 0, 0};
}

void user_msg_t::impl::note_activities_with_figures() {
  for (const auto& entry : user_statistics.records) {
    if (!entry.second.empty()) {
      day.activities.emplace(entry.first, activity_day_t{-1, day.last_reset});
    }
  }
}

void user_msg_t::impl::correct_clock(std::int64_t now) {
  note_activities_with_figures();
  const std::int64_t old = day.top();
  // The 23:58 before now, so that a look at 23:58:00 itself (the task's)
  // runs that day's reset.
  const std::int64_t before = task::last_time_of_day(now - 1, daily_reset_second);
  for (auto& entry : day.activities) {
    activity_day_t& a = entry.second;
    if (a.applied <= long_ago()) continue;
    if (judgeable(a)) {
      // Figures whose period was over before the correction stay over.
      a.applied = figures_over(a.type, a.applied, old, a.stop) ? long_ago()
                                                               : std::min(a.applied, before);
      continue;
    }
    // Judged by the type the first list names it with: what the rule needs
    // of the days passed over is kept till then.
    if (a.applied < old) {
      a.owed_week = a.owed_week || week_ends_in(a.applied, old);
      a.owed_from = a.owed_to != 0 ? std::min(a.owed_from, a.applied) : a.applied;
      a.owed_to = std::max(a.owed_to, old);
    }
    a.applied = std::min(a.applied, before);
  }
  // A reset reached and still waiting for the list ends its prizes as well:
  // every one granted so far.
  const std::uint64_t next = data->next_prize_grant();
  if (day.reached > day.last_reset) {
    day.day_place = prize_place_t{next, 0, 0};
    if (week_ends_in(day.last_reset, day.reached)) day.week_place = prize_place_t{next, 0, 0};
  }
  day.correct_to(before);
  day.corrected_from = next;
}

void user_msg_t::impl::note_new_figures() {
  // Copied before the statistics table's lock, which comes after the
  // activity table's.
  const auto listed = data->activities();
  const std::map<std::uint64_t, activity_ptr_t> by_id(listed.begin(), listed.end());
  std::lock_guard<std::mutex> lock(day.mutex);
  std::lock_guard<std::mutex> statistics_lock(user_statistics.mutex);
  const auto stored = day.activities;
  note_activities_with_figures();
  for (auto& entry : day.activities) {
    const auto found = by_id.find(entry.first);
    if (entry.second.type < 0 && found != by_id.end() && found->second) {
      entry.second.type = found->second->type();
      entry.second.stop = found->second->stop_time();
      entry.second.stop_known = true;
    }
  }
  if (day.activities == stored) return;
  data->db()->write_day_rows(day_rows());
}

day_rows_t user_msg_t::impl::day_rows() const {
  day_rows_t rows;
  for (const auto& entry : day.activities) {
    const activity_day_t& a = entry.second;
    activity_day_row_t row{entry.first, a.type, date_number(a.applied)};
    if (a.owed_to != 0) {
      row.owed_from = date_number(a.owed_from);
      row.owed_to = date_number(a.owed_to);
      row.owed_week = a.owed_week;
    }
    rows.activities.push_back(row);
  }
  // A place is written as the row of the first prize it begins at that is
  // stored by the time of the write (a prize granted from then on is the
  // next row): never as a grant number, which a prize whose row was lost
  // for good leaves one past its row.
  const auto place_row = [&](const prize_place_t& place) {
    prize_place_row_t row{true, data->prize_rows_from(place.from), 0, {}};
    if (place.stamped_from != 0) {
      row.stamped_from = date_number(place.stamped_from);
      row.until = data->prize_rows_from(place.until);
    }
    return row;
  };
  rows.day_place = place_row(day.day_place);
  rows.week_place = place_row(day.week_place);
  if (day.corrected_from != 0) {
    rows.correction_place.write = true;
    rows.correction_place.rows = data->prize_rows_from(day.corrected_from);
  }
  if (day.reached > day.last_reset) rows.reached_date = date_number(day.reached);
  return rows;
}

bool user_msg_t::impl::run_due_resets(std::int64_t now, const activity_list_t& activities) {
  const std::int64_t latest = task::last_time_of_day(now, daily_reset_second);
  if (latest < 0) return false;
  const std::map<std::uint64_t, activity_ptr_t> listed(activities.begin(), activities.end());
  // The first reset since start places the day's prizes by their times
  // (read now: the prize log comes before the statistics table's lock).
  std::vector<std::pair<std::uint64_t, std::int64_t>> stamps;
  if (!day.reset_since_start) {
    stamps = prize_stamps(std::min(day.day_place.from, day.week_place.from));
  }
  std::vector<statistics_ptr_t> cleared;
  // Cleared and deleted under the table's mutex, like every other change
  // of a record, so a judgement cannot write its row back in between. The
  // deletes go to the database as one short transaction: the worker and
  // the main-server handlers wait for this mutex, and a transaction per
  // row would hold them for a disk flush per player.
  std::lock_guard<std::mutex> lock(user_statistics.mutex);
  const auto stored = day.activities;
  bool corrected = false;
  observe(now, corrected);
  note_activities_with_figures();
  const std::int64_t last = day.last_reset;
  // The period reached: a clock set back by up to a day after a 23:58 (a
  // start's included) does not lower it.
  const std::int64_t reached = day.reached;
  const bool due = reached > last;
  const bool week_end = due && week_ends_in(last, reached);
  if (due) {
    // Days missed in a row reset as one: what any of them would empty.
    write_log(log, logger::info, "clear single prize...");
    prize_counter(::arena::info::single).clear();
    write_log(log, logger::info, "clear per day user prize...");
    prize_counter(::arena::info::per_day).clear();
    if (week_end) {
      write_log(log, logger::info, "clear per week user prize...");
      prize_counter(::arena::info::per_week).clear();
    }
    for (const auto& entry : activities) {
      if (!entry.second) continue;
      const ::arena::info& activity = *entry.second;
      // A range ends with its stop time: its counts go at the first reset
      // after it.
      if (activity.type() == ::arena::info::range && last < activity.stop_time() &&
          activity.stop_time() <= reached) {
        write_log(log, logger::info, "clear range time(activily id[%d]) user prize...",
                  entry.first);
        prize_counter(::arena::info::range).erase_activity(entry.first);
      }
    }
  }

  // Each listed activity's figures are brought from the last reset they had
  // up to the period reached, by its type as last listed: those of an
  // activity missing from a list at a reset (or from the first list after
  // a downtime) go when it is back.
  for (auto it = day.activities.begin(); it != day.activities.end();) {
    const auto players = user_statistics.records.find(it->first);
    if (players == user_statistics.records.end() || players->second.empty()) {
      it = day.activities.erase(it);
      continue;
    }
    const auto found = listed.find(it->first);
    if (found == listed.end() || !found->second) {
      ++it;
      continue;
    }
    const ::arena::info& activity = *found->second;
    activity_day_t& a = it->second;
    const std::int32_t type = a.type >= 0 ? a.type : activity.type();
    // A correction met before its type was known is judged now.
    if (a.owed_to != 0) {
      if (owed_over(a, type, activity.stop_time())) a.applied = long_ago();
      a.owed_from = 0;
      a.owed_to = 0;
      a.owed_week = false;
    }
    if (figures_over(type, a.applied, reached, activity.stop_time())) {
      for (auto& p : players->second) {
        if (!p.second) continue;
        clear_statistics_counters(*p.second);
        cleared.push_back(p.second);
      }
    }
    a.applied = reached;
    a.type = activity.type();
    a.stop = activity.stop_time();
    a.stop_known = true;
    ++it;
  }
  if (due) {
    // The prizes stored since a reset whose own write was lost belong to
    // the new day: the first reset since start finds them by their times.
    // Prizes granted before a correction may be stamped ahead of the
    // corrected clock: only those after it are placed so.
    day.day_place =
        place_by_stamps(stamps, std::max(day.day_place.from, day.corrected_from), reached);
    if (week_end) {
      day.week_place = place_by_stamps(stamps, std::max(day.week_place.from, day.corrected_from),
                                       week_start_of(reached));
    }
    day.set_last(reached);
    day.reset_since_start = true;
  }
  const std::uint64_t next = data->next_prize_grant();
  const bool placed = due && (day.day_place.from < next || (week_end && day.week_place.from < next));
  if (!corrected && !due && cleared.empty() && day.activities == stored) return placed;
  // The day and its table go with the deletes, in their transaction.
  const day_rows_t rows = day_rows();
  data->db()->delete_reset_rows(cleared, date_number(day.last_reset), &rows);
  return placed;
}

void user_msg_t::impl::recount(std::int64_t) {
  // Built aside and put in whole: a judgement meanwhile sees the old counts,
  // never a table being rebuilt.
  std::map<std::int32_t, prize_counter_t::counts_t> counts;
  // A prize counts toward the period it was granted in: after the reset's
  // place in the order of grants, and (for a file from before that was
  // stored) stamped in the period. A grant stamps no earlier than the
  // period's start, so both hold for every prize granted since.
  const auto counts_in = [](const prize_place_t& place, std::uint64_t grant,
                            std::int64_t obtained) {
    return grant >= place.from && (grant >= place.until || obtained >= place.stamped_from);
  };
  // The list as it stands now, looked up without the activity table's lock:
  // the walk holds the prize log, and a lookup per row would wait for every
  // judgement that walks the activities.
  const auto listed = data->activities();
  const std::map<std::uint64_t, activity_ptr_t> activities(listed.begin(), listed.end());
  data->for_each_prize_by_grant([&](std::uint64_t grant,
                                    const std::shared_ptr<::arena::prizelog>& row) {
    const auto found = activities.find(row->gamesid());
    if (found == activities.end() || !found->second) return;
    const activity_ptr_t& activity = found->second;
    const std::int64_t obtained = row->obtaintime();
    bool in_period = false;
    switch (activity->type()) {
      case ::arena::info::single:
      case ::arena::info::per_day:
        in_period = counts_in(day.day_place, grant, obtained);
        break;
      case ::arena::info::per_week:
        in_period = counts_in(day.week_place, grant, obtained);
        break;
      case ::arena::info::range:
        in_period = activity->start_time() <= obtained && obtained <= activity->stop_time();
        break;
      default:
        return;
    }
    if (in_period) ++counts[activity->type()][row->user()][row->gamesid()];
  });
  for (std::int32_t type = ::arena::info::single; type <= ::arena::info::range; ++type) {
    prize_counter(type).replace(std::move(counts[type]));
  }
}

}  // namespace tapir::arena
