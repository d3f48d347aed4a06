/*
 * Defines the run's activities and players and seeds older prize rows. Four limited activities and
 * one challenge, with fixed ids and limits, become the activity list sent to the service, and
 * in_period decides from local time whether a prize time falls in an activity's current period.
 * Players are numbered from 0 and map to names, addresses, logins and won matches. seed_prizes
 * fills the database with rows spread over the year before a given time.
 */
#include "bench/arena/churn_plan.h"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <random>

#include "bench/arena/player_messages.h"
#include "bench/db/engine_baseline.h"
#include "core.pb.h"
#include "over_watch.pb.h"
#include "tests/support/local_time.h"

namespace bench_arena::churn {

namespace {

constexpr std::int64_t seconds_a_day = 86400;
constexpr std::int64_t seconds_a_year = 365 * seconds_a_day;
// No run gets near it: the challenge judges every match and never passes.
constexpr std::uint32_t unreachable_target = 1000000000;
constexpr std::uint32_t challenge_limit = 1000;

// Compares local year and day of the year, so it follows the local calendar, not 86400-second
// blocks.
bool same_day(std::int64_t a, std::int64_t b) {
  const std::tm x = test_support::local_tm(a);
  const std::tm y = test_support::local_tm(b);
  return x.tm_year == y.tm_year && x.tm_yday == y.tm_yday;
}

void fill(arena::info* a, std::uint64_t id, const char* name, int type, std::uint32_t limit,
          const periods_t& p) {
  a->set_id(static_cast<std::uint32_t>(id));
  a->set_name(name);
  a->set_enable(true);
  a->set_type(static_cast<arena::info::activily_type>(type));
  // Only range activities carry start and stop times.
  if (type == arena::info::range) {
    a->set_start_time(p.range_start);
    a->set_stop_time(p.range_stop);
  }
  const bool challenge = id == challenge_id;
  a->set_style(challenge ? arena::info::winningcount : arena::info::kill);
  // Every other activity is passed by one kill, so each won match can earn a prize.
  a->set_target(challenge ? unreachable_target : 1);
  a->set_mode(arena::singledata::quick);
  a->set_user_grade(0);
  a->set_perday_cnt(limit);
  // Reward ids are 100 plus the activity id: 131 for activity 31.
  a->set_rewards_id(static_cast<std::uint32_t>(100 + id));
  a->set_rewards_type_info(core::reward);
  a->set_rewards_name("cola");
}

}  // namespace

const std::vector<limited_t>& limited_activities() {
  static const std::vector<limited_t> list = {
      {31, arena::info::per_day, 3, "per_day"},
      {32, arena::info::per_week, 5, "per_week"},
      {33, arena::info::range, 10, "range"},
      {34, arena::info::single, 20, "single"},
  };
  return list;
}

// Linear search; null for the challenge and for any id not in the list.
const limited_t* find_limited(std::uint64_t id) {
  for (const auto& a : limited_activities())
    if (a.id == id) return &a;
  return nullptr;
}

std::int64_t week_start(std::int64_t t) {
  std::tm tm = test_support::local_tm(t);
  // (wday + 6) % 7 is days since Monday: Sunday (0) goes back 6, Wednesday (3) back 2. mktime
  // carries a day below 1 into the previous month, and tm_isdst = -1 lets it choose daylight time.
  tm.tm_mday -= (tm.tm_wday + 6) % 7;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

bool in_period(const limited_t& a, std::int64_t obtained, const periods_t& p) {
  switch (a.type) {
    // Single activities are judged by day, like per_day ones.
    case arena::info::single:
    case arena::info::per_day:
      return same_day(obtained, p.now);
    case arena::info::per_week:
      return week_start(obtained) == week_start(p.now);
    case arena::info::range:
      // Both ends of the range are inclusive.
      return p.range_start <= obtained && obtained <= p.range_stop;
    default:
      return false;
  }
}

std::shared_ptr<arena::activilys> activity_list(const periods_t& p) {
  auto list = std::make_shared<arena::activilys>();
  for (const auto& a : limited_activities()) fill(list->add_infos(), a.id, a.name, a.type, a.limit, p);
  fill(list->add_infos(), challenge_id, "challenge", arena::info::per_day, challenge_limit, p);
  return list;
}

std::string player_name(int i) {
  char name[24];
  // Index 0 gives racer01.
  std::snprintf(name, sizeof name, "racer%02d", i + 1);
  return name;
}

int player_index(const std::string& name) {
  for (int i = 0; i < players; ++i)
    if (player_name(i) == name) return i;
  return -1;
}

std::string address(int i) { return "10.0.1." + std::to_string(i + 1); }

std::shared_ptr<client::center_user_login> login(int i) { return center_login(i + 1, address(i)); }

std::shared_ptr<arena::match_result> match(int i, std::uint64_t number) {
  return won_quick_match(player_name(i), std::to_string(i + 1), address(i), number);
}

bool seed_prizes(const std::string& path, int rows, std::int64_t before, unsigned seed,
                 std::string& error) {
  sqlite3* db = bench_db::open_as_service(path);
  if (db == nullptr) {
    error = "cannot make " + path;
    return false;
  }
  std::mt19937 rng(seed);
  std::vector<std::uint64_t> ids;
  for (const auto& a : limited_activities()) ids.push_back(a.id);
  ids.push_back(challenge_id);
  bool ok = bench_db::exec(db, "begin");
  {
    bench_db::prizelog_insert_t insert(db);
    ok = ok && insert.ready();
    arena::prizelog p;
    for (int i = 0; ok && i < rows; ++i) {
      p.set_gamesid(ids[rng() % ids.size()]);
      p.set_user(player_name(static_cast<int>(rng() % players)));
      // Times are spread evenly over the year before `before`: 4 rows fall 1, 3/4, 1/2 and 1/4
      // year before it, none at `before` itself. With 0 rows the loop does not run.
      p.set_obtaintime(before - seconds_a_year + seconds_a_year * i / rows);
      p.set_computernumber(std::to_string(rng() % players + 1));
      ok = insert.run(p);
    }
  }
  // All rows go in one transaction; the first failed step skips the rest, and the error then comes
  // from the connection's last message.
  ok = ok && bench_db::exec(db, "commit");
  if (!ok) error = std::string("seeding the prize rows: ") + sqlite3_errmsg(db);
  sqlite3_close(db);
  return ok;
}

}  // namespace bench_arena::churn
