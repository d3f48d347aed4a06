// The prize counters' recount after a new activity list, and the daily reset
// at 23:58, with the resets missed while the service was down caught up.

#include <algorithm>
#include <exception>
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
  // Without the activities' types nothing can be reset: the day stays due
  // for the first list.
  if (!day.activities_arrived || day.settled_at(now)) return;
  run_due_resets(now, data->activities());
}

void day_state_t::set_last(std::int64_t at) {
  last_reset = at;
  next_due.store(task::next_time_of_day(at, daily_reset_second), std::memory_order_release);
}

bool day_state_t::settled_at(std::int64_t now) const {
  const std::int64_t next = next_due.load(std::memory_order_acquire);
  return now < next && now >= next - 2 * seconds_per_day;
}

void day_state_t::begin_at(std::int64_t last) {
  set_last(last);
  loaded_reset = last;
  applied.clear();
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
  } else if (read && data->db()->read_last_write_time(last_write) && last_write > 0) {
    // A file from before the date was kept: reset at its last write.
    last = task::last_time_of_day(last_write, daily_reset_second);
  }
  const std::int64_t passed = task::last_time_of_day(now, daily_reset_second);
  // An empty file (or one not read) has nothing to catch up. A day still to
  // come was stored on a clock since set back: it counts as the last 23:58
  // passed, or no reset would run until the clock reaches it again.
  if (last < 0 || last > passed) last = passed;
  // A file without the day gets the one worked out now: later writes must
  // not move it before the next reset stores its own.
  if (read && date == 0) data->db()->write_reset_date(date_number(last));
  std::lock_guard<std::mutex> lock(day.mutex);
  day.begin_at(last);
  day.loaded = true;
}

void user_msg_t::impl::run_due_resets(std::int64_t now, const activity_list_t& activities) {
  const std::int64_t latest = task::last_time_of_day(now, daily_reset_second);
  if (latest < 0) return;
  // A clock set back by more than a day was corrected, not stepped back
  // across one 23:58: the days from it on are due again. A smaller step
  // leaves the day already reset as it is, so it is never reset twice and
  // its counts never come back.
  if (latest < task::local_time_of_day(day.last_reset, daily_reset_second, -1)) {
    // The 23:58 before now, so that a look at 23:58:00 itself (the task's)
    // runs that day's reset.
    const std::int64_t before = task::last_time_of_day(now - 1, daily_reset_second);
    day.set_last(before);
    day.loaded_reset = std::min(day.loaded_reset, before);
    for (auto& entry : day.applied) entry.second = std::min(entry.second, before);
  }
  const std::int64_t last = day.last_reset;
  const bool due = latest > last;
  if (due) {
    // Days missed in a row reset as one: what any of them would empty.
    write_log(log, logger::info, "clear single prize...");
    prize_counter(::arena::info::single).clear();
    write_log(log, logger::info, "clear per day user prize...");
    prize_counter(::arena::info::per_day).clear();
    if (week_ends_in(last, latest)) {
      write_log(log, logger::info, "clear per week user prize...");
      prize_counter(::arena::info::per_week).clear();
    }
    for (const auto& entry : activities) {
      if (!entry.second) continue;
      const ::arena::info& activity = *entry.second;
      // A range ends with its stop time: its counts go at the first reset
      // after it.
      if (activity.type() == ::arena::info::range && last < activity.stop_time() &&
          activity.stop_time() <= latest) {
        write_log(log, logger::info, "clear range time(activily id[%d]) user prize...",
                  entry.first);
        prize_counter(::arena::info::range).erase_activity(entry.first);
      }
    }
  }

  // Each listed activity's figures are brought from the last reset they had
  // up to now, by its type: those of an activity missing from a list at a
  // reset (or from the first list after a downtime) go when it is back.
  std::map<std::uint64_t, activity_ptr_t> listed(activities.begin(), activities.end());
  std::vector<statistics_ptr_t> cleared;
  {
    // Cleared and deleted under the table's mutex, like every other change
    // of a record, so a judgement cannot write its row back in between. The
    // deletes go to the database as one short transaction: the worker and
    // the main-server handlers wait for this mutex, and a transaction per
    // row would hold them for a disk flush per player.
    std::lock_guard<std::mutex> lock(user_statistics.mutex);
    for (const auto& entry : listed) {
      if (!entry.second) continue;
      const auto had = day.applied.find(entry.first);
      const std::int64_t from = had == day.applied.end() ? day.loaded_reset : had->second;
      if (from >= latest) continue;
      day.applied[entry.first] = latest;
      const auto players = user_statistics.records.find(entry.first);
      if (players == user_statistics.records.end()) continue;
      const ::arena::info& activity = *entry.second;
      bool reset = false;
      switch (activity.type()) {
        case ::arena::info::single:
        case ::arena::info::per_day:
          reset = true;
          break;
        case ::arena::info::per_week:
          // A week ends with Sunday's 23:58.
          reset = week_ends_in(from, latest);
          break;
        case ::arena::info::range:
          reset = from < activity.stop_time() && activity.stop_time() <= latest;
          break;
        default:
          break;
      }
      if (!reset) continue;
      for (auto& p : players->second) {
        if (!p.second) continue;
        clear_statistics_counters(*p.second);
        cleared.push_back(p.second);
      }
    }
    if (due) day.set_last(latest);
    // The day goes with the deletes, in their transaction.
    if (due || !cleared.empty()) data->db()->delete_reset_rows(cleared, date_number(day.last_reset));
  }
}

void user_msg_t::impl::recount(std::int64_t now) {
  // Built aside and put in whole: a judgement meanwhile sees the old counts,
  // never a table being rebuilt.
  std::map<std::int32_t, prize_counter_t::counts_t> counts;
  // A day already reset is over, whatever a clock set back says.
  const std::int64_t today = std::max(period_day(now), period_day(day.last_reset));
  // The list as it stands now, looked up without the activity table's lock:
  // the walk holds the prize log, and a lookup per row would wait for every
  // judgement that walks the activities.
  const auto listed = data->activities();
  const std::map<std::uint64_t, activity_ptr_t> activities(listed.begin(), listed.end());
  data->for_each_prize_log([&](std::uint64_t, const std::shared_ptr<::arena::prizelog>& row) {
    const auto found = activities.find(row->gamesid());
    if (found == activities.end() || !found->second) return;
    const activity_ptr_t& activity = found->second;
    std::int64_t obtained = row->obtaintime();
    const auto late = day.late_grants.find(row);
    if (late != day.late_grants.end() && activity->type() != ::arena::info::range) {
      obtained = std::max(obtained, late->second);
    }
    bool in_period = false;
    switch (activity->type()) {
      case ::arena::info::single:
      case ::arena::info::per_day:
        // From 23:58 on a prize counts toward the next day, as the reset
        // leaves it.
        in_period = today != no_period_day && period_day(obtained) == today;
        break;
      case ::arena::info::per_week: {
        const std::int64_t day_of_prize = period_day(obtained);
        in_period = today != no_period_day && day_of_prize != no_period_day &&
                    period_week(day_of_prize) == period_week(today);
        break;
      }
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
