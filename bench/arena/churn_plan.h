#pragma once

// What the churn run plays: 24 players, each at a terminal of its own with
// its own address and centre login, and five activities of a quick match
// with any kill: four with a prize limit in their period (3 a day, 5 a
// week, 10 in a date range covering the run, 20 in a single day) and a
// challenge no match completes. Also the older prize rows seeded into the
// service's file, and the bench's own reading of "in the period".
//
//   auto list = churn::activity_list(range);
//   churn::seed_prizes(file, churn::seeded_prize_rows, range, seed);
//   terminal.send(churn::match(3, number));     // player 3 wins, number in start_time

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/arena/player_messages.h"

namespace arena {
class activilys;
}

namespace bench_arena::churn {

constexpr int players = 24;
// A year of a busy netbar's prizes.
constexpr int seeded_prize_rows = 25000;

// One activity with a prize limit; type as arena.info.activily_type.
struct limited_t {
  std::uint64_t id;
  int type;
  std::uint32_t limit;
  const char* name;
};
// per_day 3, per_week 5, range 10, single 20.
const std::vector<limited_t>& limited_activities();
constexpr std::uint64_t challenge_id = 35;
// 24 players x 4 limited activities.
constexpr int pairs = players * 4;

// The period a limit counts in, as the service reads it: the local day of
// `now`, its week (Monday 00:00 to Sunday 24:00), or the range's two ends.
struct periods_t {
  std::int64_t now = 0;
  std::int64_t range_start = 0;
  std::int64_t range_stop = 0;
};
// A prize obtained at `obtained` (seconds since 1970) counts toward a.
bool in_period(const limited_t& a, std::int64_t obtained, const periods_t& p);
// Monday 00:00 local of the week of t.
std::int64_t week_start(std::int64_t t);
// The limited activity of an id, or null.
const limited_t* find_limited(std::uint64_t id);

std::shared_ptr<arena::activilys> activity_list(const periods_t& p);

std::string player_name(int i);
std::string address(int i);
// The player's index by name, or -1.
int player_index(const std::string& name);
std::shared_ptr<client::center_user_login> login(int i);
// A won quick match of player i with 3 kills; number in start_time (the
// service's record of it echoes it).
std::shared_ptr<arena::match_result> match(int i, std::uint64_t number);

// A new file at path with the service's tables and `rows` prize rows of the
// 24 players and five activities, spread evenly from a year before `before`
// up to it. False (and why in error) on failure.
bool seed_prizes(const std::string& path, int rows, std::int64_t before, unsigned seed,
                 std::string& error);

}  // namespace bench_arena::churn
