/*
 * Builds the netbar's win rankings for a day, week or month and stores them in the data manager.
 * start schedules run_at daily on the timing service. run_at always ranks the day, adds the week
 * when the due date is a Sunday, and adds the month when the next day is the 1st. compute_at finds
 * the period's start from local midnight, reads the match rows since then, counts wins per user
 * name, sorts the ten best by ranks_before and fills exactly ten places, padding with the empty
 * place and flagging each place online or not.
 */
#include "arena/netbar_rank.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <utility>
#include <vector>

#include "arena/data_mgr.h"
#include "arena/local_time.h"
#include "big_screen.pb.h"
#include "framework/logger/write_log.h"
#include "framework/task/daily_at.h"
#include "framework/task/timing_task_service.h"
#include "over_watch.pb.h"

namespace tapir::arena {

namespace {

// 23:55:00 after local midnight.
constexpr std::int64_t run_time_of_day = 86100;
// Every stored ranking has exactly this many places, filled or padded.
constexpr std::size_t places = 10;
// The name of an empty place.
const char* const empty_place = "虚席以待";

// Local 00:00:00 of day 1 of that day's month.
std::int64_t local_month_start(const std::tm& day) {
  std::tm tm{};
  tm.tm_year = day.tm_year;
  tm.tm_mon = day.tm_mon;
  tm.tm_mday = 1;
  tm.tm_isdst = -1;
  // tm was zero-initialised, so hour, minute and second are already 0.
  return static_cast<std::int64_t>(std::mktime(&tm));
}

// More wins first; among equal wins the one who got there earlier.
bool ranks_before(const rank_entry_t& a, const rank_entry_t& b) {
  // Wins descending; the earlier last win breaks a tie.
  if (a.wins != b.wins) return a.wins > b.wins;
  return a.last_win_time < b.last_win_time;
}

}  // namespace

netbar_rank_t::netbar_rank_t(log_callback_t log, data_mgr_t* data, task::timing_task_service_t* timing,
                             tapir::pb::send_fn_t send)
    : log_(std::move(log)), data_(data), timing_(timing), send_(std::move(send)) {}

bool netbar_rank_t::start() {
  write_log(log_, logger::info, "start arena netbar rank statistic...");
  // Today's 23:55, at once when it has passed. Never cancelled: the handle
  // is not kept.
  task::add_daily_at(*timing_, run_time_of_day,
                     task::local_time_of_day(now_seconds(), run_time_of_day),
                     [this](std::int64_t due) { run_at(due); });
  return true;
}

void netbar_rank_t::run_at(std::int64_t due) {
  write_log(log_, logger::info, "arena netbar rank statistic running...");
  compute_at(day, due);
  std::tm today{};
  // tm_wday 0 is Sunday, the last day of a Monday-based week.
  if (local_tm(due, today) && today.tm_wday == 0) compute_at(week, due);
  std::tm tomorrow{};
  // Checking tomorrow's day of month covers months of 28 to 31 days and leap years alike: due on
  // 30 April, tomorrow is 1 May, so the month is ranked.
  if (local_tm(due + seconds_per_day, tomorrow) && tomorrow.tm_mday == 1) compute_at(month, due);
}

void netbar_rank_t::compute(period_t period) { compute_at(period, now_seconds()); }

void netbar_rank_t::compute_at(period_t period, std::int64_t now) {
  std::tm today{};
  local_tm(now, today);
  const std::int64_t midnight = local_midnight(now);
  std::int64_t after = midnight;
  if (period == week) {
    // On a Wednesday (3), after is midnight minus 2 days, Monday 00:00; on a Sunday, 0 becomes 7
    // and after is six days back.
    const int weekday = today.tm_wday == 0 ? 7 : today.tm_wday;  // Monday 1 .. Sunday 7
    after = midnight - (weekday - 1) * seconds_per_day;
  } else if (period == month) {
    after = local_month_start(today);
  }

  // A select the database refused is not a period without matches: the
  // last standings stay (the select has written its line).
  std::vector<std::shared_ptr<::arena::singledata>> rows;
  if (!data_->read_single_data_between(after, now, rows)) return;

  std::map<std::string, rank_entry_t> by_name;
  for (const auto& row : rows) {
    // Only won matches count; every other state is skipped.
    if (row->state_info() != ::arena::singledata::win) continue;
    auto it = by_name.find(row->user_name());
    if (it == by_name.end()) {
      rank_entry_t entry;
      entry.wins = 1;
      entry.img_id = 1;
      entry.name = row->user_name();
      entry.last_win_time = row->time();
      by_name.emplace(row->user_name(), std::move(entry));
    } else {
      ++it->second.wins;
      // Takes the time of the row read last, so the tie-break in ranks_before depends on the order
      // the select returns rows.
      it->second.last_win_time = row->time();
    }
  }

  std::vector<rank_entry_t> entries;
  entries.reserve(by_name.size());
  for (auto& pair : by_name) entries.push_back(std::move(pair.second));
  const std::size_t shown = std::min(entries.size(), places);
  // Only the first shown entries are sorted. With 25 players, the top 10 are ordered and the rest
  // stay unordered; with 3 players, shown is 3 and seven places are padded.
  std::partial_sort(entries.begin(), entries.begin() + shown, entries.end(), ranks_before);

  auto rank = std::make_shared<big_screen::arena_rank>();
  auto is_online = [this](const std::string& name) {
    std::string address;
    return data_->online_users().find(name, address);
  };
  for (std::size_t i = 0; i < places; ++i) {
    auto* place = rank->add_infos();
    place->set_type(big_screen::rank_config::info::arena_winning);
    if (i < shown) {
      place->set_name(entries[i].name);
      place->set_img_id(entries[i].img_id);
      place->set_count(entries[i].wins);
    } else {
      place->set_name(empty_place);
      place->set_img_id(0);
      place->set_count(0);
    }
    // The online flag is looked up by the place's displayed name, padded places included.
    place->set_is_online(is_online(place->name()));
  }
  // Replaces the stored ranking of this period.
  data_->set_rank(big_screen::rank_config::info::arena_winning, period, std::move(rank));
}

}  // namespace tapir::arena
