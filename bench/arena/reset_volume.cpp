#include "bench/arena/reset_volume.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "bench/arena/player_messages.h"
#include "bench/db/engine_baseline.h"
#include "core.pb.h"
#include "over_watch.pb.h"
#include "tapir_http.pb.h"
#include "tests/support/prize_grant.h"

namespace bench_arena {

namespace {

constexpr std::int64_t seconds_a_day = 86400;
// Activity ids: per_day 11.., per_week 21...
constexpr std::uint64_t first_daily_id = 11;
constexpr std::uint64_t first_weekly_id = 21;
// Far beyond any run's kills: the activity judges to the end, no prize.
constexpr std::uint32_t unreachable_target = 1000000000;

// Holds only while daily_activities stays at most 10, so that the per_day ids from 11 up stay
// below 21.
bool is_daily(std::uint64_t id) { return id < first_weekly_id; }

// `total` spread over `parts`, the first ones taking the remainder.
int share(int total, int parts, int i) { return total / parts + (i < total % parts ? 1 : 0); }

// Each activity's players are a run of the player list starting at its own
// place, so activities share players the way a netbar's regulars do.
int player_of(std::size_t activity_index, int row) {
  // Activity 1, row 0 gives player 997. Activity 5, row 0 gives 4985 % 4000 = 985. Rows past 4000
  // wrap back to the start of the list.
  return static_cast<int>((activity_index * 997 + static_cast<std::size_t>(row)) % players);
}

bool write_matches(sqlite3* db, std::int64_t now, std::mt19937& rng) {
  bench_db::singledata_insert_t insert(db);
  if (!insert.ready()) return false;
  // The step is 86400 / 15 = 5760 s. The last match (day 90, round 14, computer 199) is at now -
  // 86400 + 80640 + 199, which is now - 5561. That gives 91 × 15 × 200 = 273,000 rows.
  const std::int64_t first = now - days_of_matches * seconds_a_day;
  const std::int64_t step = seconds_a_day / matches_per_computer_a_day;
  ::arena::singledata m;
  for (int day = 0; day < days_of_matches; ++day) {
    for (int round = 0; round < matches_per_computer_a_day; ++round) {
      for (int c = 0; c < computers; ++c) {
        // The + c keeps the 200 computers' matches of one round a second apart.
        const std::int64_t time = first + day * seconds_a_day + round * step + c;
        m.set_user_name(player_name(static_cast<int>(rng() % players)));
        m.set_is_valid(true);
        m.set_map_name("map" + std::to_string(rng() % 12));
        m.set_state_info(rng() % 2 ? ::arena::singledata::win : ::arena::singledata::fail);
        m.set_pvp_type_info(::arena::singledata::quick);
        m.set_start_time(time - 1500);
        m.set_stop_time(time);
        m.set_duration_time(25);
        m.set_kills(rng() % 30);
        m.set_bekills(rng() % 20);
        m.set_continuoues(rng() % 3);
        m.set_time(time);
        m.set_contribution(rng() % 2000);
        // The first failed insert stops the run, and write_volume then never reaches its commit.
        if (!insert.run(m)) return false;
      }
    }
  }
  return true;
}

bool write_prizes(sqlite3* db, std::int64_t now, std::mt19937& rng) {
  bench_db::prizelog_insert_t insert(db);
  if (!insert.ready()) return false;
  const std::int64_t span = days_of_matches * seconds_a_day;
  ::arena::prizelog p;
  for (int i = 0; i < prizes; ++i) {
    // An index uniform over all 7 activities: 0..3 map to ids 11..14, and 4..6 map to 21..23 (for
    // example, 5 gives 22).
    const int a = static_cast<int>(rng() % (daily_activities + weekly_activities));
    p.set_gamesid(a < daily_activities ? first_daily_id + a
                                       : first_weekly_id + (a - daily_activities));
    p.set_user(player_name(static_cast<int>(rng() % players)));
    // Obtain times are evenly spaced over the 91 days: prize 0 is at now - span, and each later
    // one is span / 6300 (about 1248 s) further on. The 64-bit span keeps span * i from
    // overflowing.
    p.set_obtaintime(now - span + span * i / prizes);
    // Computer numbers run 1..200.
    p.set_computernumber(std::to_string(rng() % computers + 1));
    if (!insert.run(p)) return false;
  }
  return true;
}

bool write_statistics(sqlite3* db, const volume_t& v, std::mt19937& rng) {
  bench_db::statistics_replace_t replace(db);
  if (!replace.ready()) return false;
  const auto per_activity = rows_per_activity(v);
  ::arena::statistics s;
  for (std::size_t a = 0; a < per_activity.size(); ++a) {
    // One row per player_of(a, r), the same pairs reset_keys lists.
    for (int r = 0; r < per_activity[a].second; ++r) {
      s.set_user(player_name(player_of(a, r)));
      s.set_gamesid(per_activity[a].first);
      s.set_duration_times(25 * (1 + rng() % 40));
      s.set_best_of_all(rng() % 3);
      s.set_kills(rng() % 300);
      s.set_bekills(rng() % 200);
      s.set_continuoues(rng() % 5);
      s.set_continue_win(rng() % 4);
      s.set_continue_fail(rng() % 4);
      s.set_header_img_id(1 + rng() % 8);
      s.set_wins(rng() % 20);
      if (!replace.run(s)) return false;
    }
  }
  return true;
}

}  // namespace

std::string player_name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "player%04d", i);
  return name;
}

std::string computer_address(int i) { return "10.0.0." + std::to_string(i + 1); }

std::shared_ptr<client::center_user_login> computer_login(int i) {
  return center_login(i + 1, computer_address(i));
}

std::vector<std::pair<std::uint64_t, int>> rows_per_activity(const volume_t& v) {
  // The per_day activities take at most 1840 rows and the per_week ones take the rest. With the
  // default 4200, the daily ones get 460 each and the weekly ones get 2360 split as 787, 787, 786.
  // Below 1840, the weekly ones get none.
  const int daily = std::min(v.statistics_rows, daily_statistics_rows);
  const int weekly = v.statistics_rows - daily;
  std::vector<std::pair<std::uint64_t, int>> out;
  for (int i = 0; i < daily_activities; ++i)
    out.emplace_back(first_daily_id + i, share(daily, daily_activities, i));
  for (int i = 0; i < weekly_activities; ++i)
    out.emplace_back(first_weekly_id + i, share(weekly, weekly_activities, i));
  return out;
}

std::vector<std::pair<std::string, std::uint64_t>> reset_keys(const volume_t& v) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  const auto per_activity = rows_per_activity(v);
  for (std::size_t a = 0; a < per_activity.size(); ++a) {
    const std::uint64_t id = per_activity[a].first;
    // The per_week rows are reset keys only on a Sunday, or when they are sent as per_day.
    if (!is_daily(id) && !v.sunday && !v.weekly_as_daily) continue;
    for (int r = 0; r < per_activity[a].second; ++r)
      out.emplace_back(player_name(player_of(a, r)), id);
  }
  return out;
}

std::shared_ptr<arena::activilys> activity_list(const volume_t& v) {
  auto list = std::make_shared<arena::activilys>();
  for (const auto& [id, rows] : rows_per_activity(v)) {
    (void)rows;
    arena::info* a = list->add_infos();
    const bool daily = is_daily(id);
    a->set_id(id);
    a->set_name((daily ? "daily" : "weekly") + std::to_string(id));
    a->set_enable(true);
    // With weekly_as_daily, the per_week activities keep their ids and winning-count style but go
    // out as per_day.
    a->set_type(daily || v.weekly_as_daily ? arena::info::per_day : arena::info::per_week);
    a->set_style(daily ? arena::info::kill : arena::info::winningcount);
    // A target of 1 for id 11 lets any kill earn its prize, and every other activity judges
    // without one.
    a->set_target(id == first_daily_id ? 1 : unreachable_target);
    a->set_mode(arena::singledata::quick);
    a->set_user_grade(0);
    // Never reached by one player in a run: every match of the first
    // activity asks for its prize.
    a->set_perday_cnt(1000);
    a->set_rewards_id(static_cast<std::uint32_t>(100 + id));
    a->set_rewards_type_info(core::reward);
    a->set_rewards_name("cola");
  }
  return list;
}

bool write_volume(const std::string& path, const volume_t& v, std::int64_t now) {
  sqlite3* db = bench_db::open_as_service(path);
  if (db == nullptr) return false;
  // The fixed seed makes every run write the same file.
  std::mt19937 rng(20240310);
  const bool ok = bench_db::exec(db, "begin") && write_matches(db, now, rng) &&
                  write_prizes(db, now, rng) && write_statistics(db, v, rng) &&
                  bench_db::exec(db, "commit");
  sqlite3_close(db);
  return ok;
}

std::shared_ptr<arena::match_result> numbered_match(std::uint64_t number) {
  const int computer = static_cast<int>(number % match_computers);
  return won_quick_match(player_name(static_cast<int>(number * 7 % players)),
                         std::to_string(computer + 1), computer_address(computer), number);
}

std::function<tapir::pb::message_ptr_t(const tapir::pb::message_ptr_t&)> granting_probe_reply(
    probe_log_t& matches, probe_log_t& queries, std::atomic<std::size_t>& granted) {
  // The logs and counter are captured by reference, so they must outlive the returned function.
  // Any other message gets no reply.
  return [&](const tapir::pb::message_ptr_t& m) -> tapir::pb::message_ptr_t {
    if (const auto* record = dynamic_cast<const tapir_http::arena_record*>(m.get())) {
      matches.arrived(static_cast<std::uint64_t>(record->start_time()));
    } else if (const auto* ack = dynamic_cast<const tapir_http::arena_activilys_ack*>(m.get())) {
      // The ip carries the query's number as run_e2e sets it. std::stoull throws if it is not
      // numeric.
      queries.arrived(std::stoull(ack->ip()));
    } else if (const auto* req = dynamic_cast<const arena::report_rewards_req*>(m.get())) {
      ++granted;
      return test_support::grant_of(*req);
    }
    return nullptr;
  };
}

}  // namespace bench_arena
