// The prize counters' recount after a new activity list, and the daily reset
// at 23:58.

#include <exception>
#include <map>
#include <vector>

#include "arena/data_mgr.h"
#include "arena/db/db.h"
#include "arena/local_time.h"
#include "arena/user_msg_impl.h"
#include "framework/logger/write_log.h"
#include "framework/util/time_window.h"
#include "over_watch.pb.h"

namespace tapir::arena {

namespace {

constexpr std::int64_t one_day_ticks = seconds_per_day * ticks_per_second;

// Whether a range activity's last day is today. The whole local date is
// compared, so an activity that ends in a later year keeps its counts.
bool range_ends_today(const ::arena::info& activity, std::int64_t now) {
  return same_local_date(activity.stop_time(), now);
}

}  // namespace

void user_msg_t::rebuild_prize_counts() { impl_->rebuild_prize_counts_at(now_seconds()); }

std::int64_t user_msg_t::daily_reset() {
  try {
    impl_->daily_reset_at(now_seconds());
  } catch (const std::exception& e) {
    write_log(impl_->log, logger::error, "%s", e.what());
  }
  return one_day_ticks;
}

void user_msg_t::impl::rebuild_prize_counts_at(std::int64_t now) {
  for (std::int32_t type = ::arena::info::single; type <= ::arena::info::range; ++type) {
    prize_counter(type).clear();
  }

  data->for_each_prize_log([&](std::uint64_t, const std::shared_ptr<::arena::prizelog>& row) {
    activity_ptr_t activity;
    if (!data->find_activity(row->gamesid(), activity) || !activity) return;
    const std::int64_t obtained = row->obtaintime();
    bool in_period = false;
    switch (activity->type()) {
      case ::arena::info::single:
      case ::arena::info::per_day:
        in_period = same_local_date(obtained, now);
        break;
      case ::arena::info::per_week:
        in_period = util::same_week(obtained, now);
        break;
      case ::arena::info::range:
        in_period = activity->start_time() <= obtained && obtained <= activity->stop_time();
        break;
      default:
        return;
    }
    if (in_period) prize_counter(activity->type()).add(row->user(), row->gamesid(), 1);
  });
}

void user_msg_t::impl::daily_reset_at(std::int64_t now) {
  const auto activities = data->activities();
  std::tm today{};
  const bool has_date = local_tm(now, today);

  write_log(log, logger::info, "clear single prize...");
  prize_counter(::arena::info::single).clear();
  write_log(log, logger::info, "clear per day user prize...");
  prize_counter(::arena::info::per_day).clear();
  if (has_date && today.tm_wday == 0) {
    write_log(log, logger::info, "clear per week user prize...");
    prize_counter(::arena::info::per_week).clear();
  }
  for (const auto& entry : activities) {
    const ::arena::info& activity = *entry.second;
    if (activity.type() == ::arena::info::range && range_ends_today(activity, now)) {
      write_log(log, logger::info, "clear range time(activily id[%d]) user prize...", entry.first);
      prize_counter(::arena::info::range).erase_activity(entry.first);
    }
  }

  std::map<std::uint64_t, activity_ptr_t> by_id(activities.begin(), activities.end());
  // Cleared and deleted under the table's mutex, like every other change of
  // a record, so a judgement cannot write its row back in between. The
  // deletes go to the database as one short transaction: the worker and the
  // main-server handlers wait for this mutex, and a transaction per row
  // would hold them for a disk flush per player.
  std::lock_guard<std::mutex> lock(user_statistics.mutex);
  std::vector<statistics_ptr_t> cleared;
  for (auto& players : user_statistics.records) {
    auto found = by_id.find(players.first);
    if (found == by_id.end() || !found->second) continue;
    const ::arena::info& activity = *found->second;
    bool reset = false;
    switch (activity.type()) {
      case ::arena::info::single:
      case ::arena::info::per_day:
        reset = true;
        break;
      case ::arena::info::per_week:
        // With the weekly counter, on Sunday: the week ends at Sunday 24:00.
        reset = has_date && today.tm_wday == 0;
        break;
      case ::arena::info::range:
        reset = range_ends_today(activity, now);
        break;
      default:
        break;
    }
    if (!reset) continue;
    for (auto& p : players.second) {
      if (!p.second) continue;
      clear_statistics_counters(*p.second);
      cleared.push_back(p.second);
    }
  }
  data->db()->delete_reset_rows(cleared);
}

}  // namespace tapir::arena
