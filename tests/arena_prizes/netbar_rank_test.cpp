/*
 * Tests the netbar win ranking. Matches are stored through the data manager, compute_at builds one
 * period's standings for a given moment, and run_at chooses which periods to build from that
 * moment. Standings are read back from the data manager and always hold ten places, padded with a
 * placeholder. They rank by more wins first and then by the earlier last win, and exclude both the
 * period's start and the moment of the run. A held database lock either still lets kept writes
 * count or leaves the previous standings untouched.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "arena/netbar_rank.h"
#include "arena_env.h"
#include "big_screen.pb.h"
#include "tests/support/db_lock.h"
#include "tests/support/local_time.h"

namespace {

using arena_test::arena_env_t;
using tapir::arena::netbar_rank_t;
using test_support::local_time;

// The placeholder is four CJK characters, 3 bytes each in UTF-8, hence the size of 12 checked
// below.
const std::string empty_place = "虚席以待";

class netbar_rank : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env.opened); }

  void match(const std::string& player, std::int64_t time,
             ::arena::singledata::result_state state = ::arena::singledata::win) {
    auto m = std::make_shared<::arena::singledata>();
    m->set_user_name(player);
    m->set_state_info(state);
    m->set_time(time);
    ASSERT_TRUE(env.data.add_single_data(m, "pc"));
  }

  // Stores n wins at consecutive seconds, so the last falls at first + n - 1; bob's 4 from t+100
  // end at t+103.
  void wins(const std::string& player, int n, std::int64_t first) {
    for (int i = 0; i < n; ++i) match(player, first + i);
  }

  // Copies the stored standings for one period out of the data manager.
  big_screen::arena_rank ranking(netbar_rank_t::period_t period) {
    return *env.data.get_rank(big_screen::rank_config::info::arena_winning, period);
  }

  // "name:count" of every place.
  std::vector<std::string> places(const big_screen::arena_rank& rank) {
    std::vector<std::string> out;
    for (const auto& p : rank.infos()) out.push_back(p.name() + ":" + std::to_string(p.count()));
    return out;
  }

  arena_env_t env;
  netbar_rank_t rank{env.log, &env.data, &env.timing, nullptr};
  // Wednesday 17 January 2024, 23:55 local time.
  const std::int64_t wednesday = local_time(2024, 1, 17, 23, 55, 0);
  // Midnight at the start of that Wednesday, the lower bound of its day period.
  const std::int64_t wednesday_midnight = local_time(2024, 1, 17, 0, 0, 0);
};

TEST_F(netbar_rank, empty_period_gives_ten_empty_places) {
  rank.compute_at(netbar_rank_t::day, wednesday);
  auto r = ranking(netbar_rank_t::day);
  ASSERT_EQ(r.infos_size(), 10);
  for (const auto& p : r.infos()) {
    EXPECT_TRUE(p.has_type());
    EXPECT_EQ(p.type(), big_screen::rank_config::info::arena_winning);
    EXPECT_EQ(p.name(), empty_place);
    EXPECT_EQ(p.name().size(), 12u);
    EXPECT_TRUE(p.has_img_id());
    EXPECT_TRUE(p.has_count());
    EXPECT_EQ(p.count(), 0u);
    EXPECT_TRUE(p.has_is_online());
    EXPECT_FALSE(p.is_online());
  }
}

// Amy and bob both have 4 wins, and amy's last at t+53 precedes bob's at t+103, so amy ranks above
// bob. Fails, draws and aborts are not counted, so dan and eve do not appear. Only cat is marked
// online.
TEST_F(netbar_rank, more_wins_first_then_the_earlier_last_win) {
  const std::int64_t t = wednesday_midnight + 3600;
  wins("bob", 4, t + 100);    // last win t+103
  wins("cat", 7, t + 200);
  wins("amy", 4, t + 50);     // last win t+53: earlier than bob's
  match("dan", t + 10, ::arena::singledata::fail);
  match("dan", t + 11, ::arena::singledata::draw);
  match("eve", t + 12, ::arena::singledata::abort);
  match("amy", t + 13, ::arena::singledata::fail);
  env.data.online_users().set("cat", "10.0.0.5");

  rank.compute_at(netbar_rank_t::day, wednesday);
  auto r = ranking(netbar_rank_t::day);
  std::vector<std::string> expected = {"cat:7", "amy:4", "bob:4"};
  for (int i = 0; i < 7; ++i) expected.push_back(empty_place + ":0");
  EXPECT_EQ(places(r), expected);
  EXPECT_TRUE(r.infos(0).is_online());
  EXPECT_FALSE(r.infos(1).is_online());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.infos(i).img_id(), 1u);
}

// Players p10 to p21 have 1 to 12 wins; the top ten run from p21 with 12 down to p12 with 3, so
// p11 and p10 drop out.
TEST_F(netbar_rank, only_the_best_ten_places) {
  const std::int64_t t = wednesday_midnight + 3600;
  for (int i = 0; i < 12; ++i) wins("p" + std::to_string(10 + i), i + 1, t + i * 100);
  rank.compute_at(netbar_rank_t::day, wednesday);
  auto r = ranking(netbar_rank_t::day);
  ASSERT_EQ(r.infos_size(), 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(r.infos(i).name(), "p" + std::to_string(21 - i));
    EXPECT_EQ(r.infos(i).count(), static_cast<std::uint32_t>(12 - i));
  }
}

// Matches exactly at midnight or exactly at the run time are left out, as is any match before
// midnight.
TEST_F(netbar_rank, period_bounds_are_excluded) {
  match("at_midnight", wednesday_midnight);
  match("after_midnight", wednesday_midnight + 1);
  match("at_run", wednesday);
  match("yesterday", wednesday_midnight - 1);
  rank.compute_at(netbar_rank_t::day, wednesday);
  auto r = ranking(netbar_rank_t::day);
  EXPECT_EQ(r.infos(0).name(), "after_midnight");
  EXPECT_EQ(r.infos(1).name(), empty_place);
}

// That Sunday closes both a week and a month, so run_at builds all three periods. The week begins
// Monday 25 December and excludes the 24th, which the month includes. after_run falls past the run
// time and counts nowhere.
TEST_F(netbar_rank, week_and_month_ranges) {
  // Sunday 31 December 2023 is also the last day of its month.
  const std::int64_t sunday = local_time(2023, 12, 31, 23, 55, 0);
  match("monday", local_time(2023, 12, 25, 0, 0, 1));
  match("last_sunday", local_time(2023, 12, 24, 12, 0, 0));
  match("first_of_month", local_time(2023, 12, 1, 0, 0, 1));
  match("late_saturday", local_time(2023, 12, 30, 23, 58, 0));
  match("today", local_time(2023, 12, 31, 10, 0, 0));
  match("after_run", local_time(2023, 12, 31, 23, 56, 0));

  rank.run_at(sunday);
  auto names = [&](netbar_rank_t::period_t p) {
    std::vector<std::string> out;
    const auto r = ranking(p);
    for (const auto& place : r.infos())
      if (place.name() != empty_place) out.push_back(place.name());
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(netbar_rank_t::day), (std::vector<std::string>{"today"}));
  EXPECT_EQ(names(netbar_rank_t::week), (std::vector<std::string>{"late_saturday", "monday", "today"}));
  EXPECT_EQ(names(netbar_rank_t::month), (std::vector<std::string>{"first_of_month", "last_sunday",
                                                                   "late_saturday", "monday", "today"}));
}

// 31 January 2024 is a Wednesday that ends its month, so only the month ranking joins the day
// ranking; the week stays empty.
TEST_F(netbar_rank, weekday_runs_only_the_day_ranking) {
  rank.run_at(wednesday);
  EXPECT_EQ(ranking(netbar_rank_t::day).infos_size(), 10);
  EXPECT_EQ(ranking(netbar_rank_t::week).infos_size(), 0);
  EXPECT_EQ(ranking(netbar_rank_t::month).infos_size(), 0);
  EXPECT_TRUE(env.capture.logged(logger::info, "arena netbar rank statistic running..."));

  // last day of a month that is no Sunday
  rank.run_at(local_time(2024, 1, 31, 23, 55, 0));
  EXPECT_EQ(ranking(netbar_rank_t::week).infos_size(), 0);
  EXPECT_EQ(ranking(netbar_rank_t::month).infos_size(), 10);
}

TEST_F(netbar_rank, a_hold_on_the_database_neither_empties_the_standings_nor_hides_matches) {
  // While kept writes are on, a write refused by another connection's lock is kept and still
  // counts, as bob's wins show below.
  env.db.start_kept_writes();
  const std::int64_t t = wednesday_midnight + 3600;
  wins("amy", 2, t);
  rank.compute_at(netbar_rank_t::day, wednesday);
  {
    // A browser's unsaved edit: the matches are kept, and they count.
    test_support::db_lock_t edit(env.dir.file("arena.db"), test_support::db_lock_t::writers);
    ASSERT_TRUE(edit.held());
    wins("bob", 3, t + 10);
    ASSERT_GT(env.db.kept_writes(), 0u);
    rank.compute_at(netbar_rank_t::day, wednesday);
    EXPECT_EQ(places(ranking(netbar_rank_t::day))[0], "bob:3");
    EXPECT_EQ(places(ranking(netbar_rank_t::day))[1], "amy:2");
  }
  {
    // A lock that keeps readers out past the wait: the select is refused,
    // and the standings stay as they were.
    test_support::db_lock_t lock(env.dir.file("arena.db"));
    // With readers locked out, the select fails with the logged error and bob stays first, so
    // cat's 5 wins do not show.
    ASSERT_TRUE(lock.held());
    wins("cat", 5, t + 20);
    rank.compute_at(netbar_rank_t::day, wednesday);
    EXPECT_EQ(places(ranking(netbar_rank_t::day))[0], "bob:3");
    EXPECT_TRUE(env.capture.logged(
        logger::error, "select class arena::singledata error: database is locked; "
                       "table[singledata] after[" + std::to_string(wednesday_midnight) +
                           "] before[" + std::to_string(wednesday) + "]"));
  }
  env.db.stop_kept_writes();
}

// start logs its start line and returns true.
TEST_F(netbar_rank, start_schedules_the_run) {
  EXPECT_TRUE(rank.start());
  EXPECT_TRUE(env.capture.logged(logger::info, "start arena netbar rank statistic..."));
}

}  // namespace
