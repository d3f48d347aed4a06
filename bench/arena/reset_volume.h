#pragma once

// A busy netbar's arena database, generated for the reset benchmark: 200
// computers x 15 matches a day over the last 91 days, 4,000 players, 6,300
// prizes, and a chosen number of player statistics rows split between four
// per_day activities (a day's players, up to 1,840 rows) and three per_week
// ones (the rest: the week's players). The reset at 23:58 deletes the
// per_day rows every day and the per_week rows on Sunday.
//
//   bench_arena::volume_t v{9100, true};
//   bench_arena::write_volume(dir + "/arena.db", v, now);
//   auto keys = bench_arena::reset_keys(v);     // the rows tonight's reset deletes

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/arena/player_messages.h"
#include "bench/arena/probe_log.h"
#include "framework/pb/message_ptr.h"

namespace arena {
class activilys;
}

namespace bench_arena {

constexpr int computers = 200;
constexpr int matches_per_computer_a_day = 15;
constexpr int days_of_matches = 91;
constexpr int players = 4000;
constexpr int prizes = 6300;
// The statistics rows of the per_day activities: a weekday's reset
// deletes about this many at a busy netbar.
constexpr int daily_statistics_rows = 1840;
constexpr int daily_activities = 4;
constexpr int weekly_activities = 3;
// The most rows the plan can hold: every player in every activity.
constexpr int most_statistics_rows = (daily_activities + weekly_activities) * players;

struct volume_t {
  int statistics_rows = 4200;
  // The reset runs on a Sunday: the per_week rows go too.
  bool sunday = false;
  // The per_week activities are sent as per_day ones, so that every row
  // goes on any day (for a service that cannot be brought to a Sunday).
  bool weekly_as_daily = false;
};

// Rows of each activity: (activity id, rows).
std::vector<std::pair<std::uint64_t, int>> rows_per_activity(const volume_t& v);

// (player, activity id) of the rows the reset deletes.
std::vector<std::pair<std::string, std::uint64_t>> reset_keys(const volume_t& v);

// The activity list the main server sends. Every activity takes quick
// matches; the first per_day one grants a prize for any kill, the others
// never reach their target.
std::shared_ptr<arena::activilys> activity_list(const volume_t& v);

// A new file at path with the tables as the service makes them, filled in
// one transaction; matches end at now (seconds since 1970). False on failure.
bool write_volume(const std::string& path, const volume_t& v, std::int64_t now);

std::string player_name(int i);

// A quick won match of one of the players, from one of 20 computers, its
// number carried in start_time (the record the service sends echoes it).
std::shared_ptr<arena::match_result> numbered_match(std::uint64_t number);

// Numbers from here on are never a probe's: for matches that warm up.
constexpr std::uint64_t first_warm_up_number = 1000000000000ULL;

// The address of computer i (0..19) of numbered_match.
std::string computer_address(int i);
constexpr int match_computers = 20;

// The centre login of computer i, which the main server sends: with it a
// won activity asks for its prize.
std::shared_ptr<client::center_user_login> computer_login(int i);

// What the stand-in main server answers in the end-to-end runs: every prize
// asked for is granted (and counted in granted); the arrival of each match's
// record and of each activity-list answer (numbered in its ip) goes to its
// probe log.
std::function<tapir::pb::message_ptr_t(const tapir::pb::message_ptr_t&)> granting_probe_reply(
    probe_log_t& matches, probe_log_t& queries, std::atomic<std::size_t>& granted);

}  // namespace bench_arena
