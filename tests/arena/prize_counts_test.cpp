// Prize counters: the counter itself, the recount from the prize log after a
// new activity list, and the daily reset at 23:58.

#include "arena_fixture.h"
#include <map>

#include "tests/support/db_rows.h"
#include "tests/support/local_time.h"

namespace arena_test {
namespace {

using tapir::arena::prize_counter_t;

using test_support::local_time;

TEST(prize_counter_test, counts_per_player_and_activity) {
  prize_counter_t c;
  EXPECT_EQ(c.get("a", 1), 0u);
  c.increment("a", 1);
  c.increment("a", 1);
  c.add("a", 2, 3);
  c.increment("b", 1);
  EXPECT_EQ(c.get("a", 1), 2u);
  EXPECT_EQ(c.get("a", 2), 3u);
  EXPECT_EQ(c.get("b", 1), 1u);

  c.erase_activity(1);
  EXPECT_EQ(c.get("a", 1), 0u);
  EXPECT_EQ(c.get("b", 1), 0u);
  EXPECT_EQ(c.get("a", 2), 3u);

  c.clear();
  EXPECT_EQ(c.get("a", 2), 0u);

  c.increment("a", 1);
  c.replace({{"b", {{2, 4}}}});
  EXPECT_EQ(c.get("a", 1), 0u);
  EXPECT_EQ(c.get("b", 2), 4u);
}

class prize_counts_test : public arena_fixture_t {
 protected:
  std::shared_ptr<arena::info> add_activity(std::uint32_t id, arena::info::activily_type type,
                                            std::int64_t start = 0, std::int64_t stop = 0) {
    auto a = make_activity(id);
    a->set_type(type);
    a->set_start_time(start);
    a->set_stop_time(stop);
    data->insert_activity(id, a);
    return a;
  }
  void add_prize(std::uint64_t activity, const std::string& user, std::int64_t when) {
    auto row = std::make_shared<arena::prizelog>();
    row->set_gamesid(activity);
    row->set_user(user);
    row->set_obtaintime(when);
    ASSERT_TRUE(data->add_prize_log(row, "prize"));
  }
  std::uint32_t count(arena::info::activily_type type, std::uint64_t activity,
                      const std::string& user = "p1") {
    return state().prize_counter(type).get(user, activity);
  }
  // A statistics record in memory and in the database.
  void add_statistics(std::uint64_t activity, const std::string& user = "p1") {
    auto s = std::make_shared<arena::statistics>();
    s->set_user(user);
    s->set_gamesid(activity);
    s->set_kills(5);
    s->set_wins(2);
    s->set_header_img_id(3);
    {
      std::lock_guard<std::mutex> lock(state().user_statistics.mutex);
      state().user_statistics.records[activity][user] = s;
    }
    db->replace_statistics(std::make_shared<arena::statistics>(*s));
  }
  bool stored(std::uint64_t activity) {
    for (const auto& row : stored_statistics())
      if (row->gamesid() == activity) return true;
    return false;
  }
  // The reset task's run at the 23:58 at, the day before reset and an
  // activity list there.
  void reset_at(std::int64_t at) {
    state().set_last_reset(at - 1);
    {
      std::lock_guard<std::mutex> lock(state().day.mutex);
      state().day.activities_arrived = true;
    }
    state().daily_reset_at(at);
  }
};

// Wednesday 13 March 2024, noon.
const std::int64_t wednesday = local_time(2024, 3, 13, 12, 0, 0);

TEST_F(prize_counts_test, recount_takes_each_row_in_its_activity_period) {
  // Started on Wednesday with nothing known of the prizes' places: they
  // count by their times.
  state().set_last_reset(wednesday);
  const std::int64_t range_start = local_time(2024, 3, 1, 0, 0, 0);
  const std::int64_t range_stop = local_time(2024, 3, 20, 0, 0, 0);
  add_activity(1, arena::info::per_day);
  add_activity(2, arena::info::per_week);
  add_activity(3, arena::info::range, range_start, range_stop);
  add_activity(4, arena::info::single);

  add_prize(1, "p1", local_time(2024, 3, 13, 0, 0, 0));    // today
  add_prize(1, "p1", local_time(2024, 3, 12, 23, 57, 0));  // yesterday
  // After yesterday's reset: today's.
  add_prize(1, "p1", local_time(2024, 3, 12, 23, 58, 0));
  add_prize(2, "p1", local_time(2024, 3, 11, 0, 0, 0));    // Monday of this week
  add_prize(2, "p1", local_time(2024, 3, 10, 23, 0, 0));   // Sunday before
  add_prize(2, "p1", local_time(2024, 3, 10, 23, 59, 0));  // after Sunday's reset: this week
  add_prize(3, "p1", range_start);
  add_prize(3, "p1", range_stop);
  add_prize(3, "p1", range_stop + 1);
  add_prize(4, "p1", local_time(2024, 3, 13, 8, 0, 0));
  add_prize(4, "p2", local_time(2024, 3, 13, 9, 0, 0));
  add_prize(99, "p1", local_time(2024, 3, 13, 9, 0, 0));  // no such activity

  for (int round = 0; round < 2; ++round) {  // the same list twice counts the same
    state().rebuild_prize_counts_at(wednesday);
    EXPECT_EQ(count(arena::info::per_day, 1), 2u);
    EXPECT_EQ(count(arena::info::per_week, 2), 2u);
    EXPECT_EQ(count(arena::info::range, 3), 2u);
    EXPECT_EQ(count(arena::info::single, 4), 1u);
    EXPECT_EQ(count(arena::info::single, 4, "p2"), 1u);
    EXPECT_EQ(count(arena::info::per_day, 99), 0u);
  }

  // Counts come from the prize log alone: every recount starts from scratch.
  state().prize_counter(arena::info::per_day).increment("p1", 1);
  state().rebuild_prize_counts_at(wednesday);
  EXPECT_EQ(count(arena::info::per_day, 1), 2u);
}

TEST_F(prize_counts_test, sunday_reset_empties_week_counts_and_week_statistics) {
  add_activity(1, arena::info::per_day);
  add_activity(2, arena::info::per_week);
  add_activity(4, arena::info::single);
  for (auto type : {arena::info::single, arena::info::per_day, arena::info::per_week})
    state().prize_counter(type).increment("p1", 1);
  add_statistics(1);
  add_statistics(2);
  add_statistics(4);

  reset_at(local_time(2024, 3, 10, 23, 58, 0));  // a Sunday

  EXPECT_EQ(count(arena::info::single, 1), 0u);
  EXPECT_EQ(count(arena::info::per_day, 1), 0u);
  EXPECT_EQ(count(arena::info::per_week, 1), 0u);
  EXPECT_TRUE(logs.has(logger::info, "clear per week user prize..."));

  // Statistics of every period that ends tonight, the week's included: zero
  // in memory, gone from the database.
  for (std::uint64_t id : {1u, 2u, 4u}) {
    auto record = record_of(id, "p1");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kills(), 0u);
    EXPECT_FALSE(record->has_wins());
    EXPECT_EQ(record->user(), "p1");
    EXPECT_EQ(record->gamesid(), id);
    EXPECT_EQ(record->header_img_id(), 3u);
    EXPECT_FALSE(stored(id));
  }
}

TEST_F(prize_counts_test, weekday_reset_keeps_week_counts_and_week_statistics) {
  add_activity(2, arena::info::per_week);
  state().prize_counter(arena::info::per_week).increment("p1", 2);
  add_statistics(2);

  reset_at(local_time(2024, 3, 11, 23, 58, 0));  // a Monday

  // Monday's play belongs to the new week and stays.
  EXPECT_EQ(count(arena::info::per_week, 2), 1u);
  EXPECT_FALSE(logs.has(logger::info, "clear per week user prize..."));
  EXPECT_EQ(record_of(2, "p1")->kills(), 5u);
  EXPECT_TRUE(stored(2));
}

TEST_F(prize_counts_test, range_reset_at_the_first_reset_after_its_stop_time) {
  const std::int64_t today = local_time(2024, 3, 13, 23, 58, 0);
  add_activity(3, arena::info::range, 0, local_time(2024, 3, 13, 6, 0, 0));
  // Same month and day of a later year: not its last day.
  add_activity(5, arena::info::range, 0, local_time(2025, 3, 13, 6, 0, 0));
  for (std::uint64_t id : {3u, 5u}) {
    state().prize_counter(arena::info::range).increment("p1", id);
    add_statistics(id);
  }

  reset_at(today);

  EXPECT_EQ(count(arena::info::range, 3), 0u);
  EXPECT_EQ(count(arena::info::range, 5), 1u);
  EXPECT_TRUE(logs.has(logger::info, "clear range time(activily id[3]) user prize..."));
  EXPECT_FALSE(logs.has(logger::info, "clear range time(activily id[5]) user prize..."));
  EXPECT_FALSE(stored(3));
  EXPECT_TRUE(stored(5));
  EXPECT_EQ(record_of(5, "p1")->kills(), 5u);
}

TEST_F(prize_counts_test, reset_of_hundreds_of_players_is_one_transaction_of_exactly_their_rows) {
  add_activity(1, arena::info::per_day);
  add_activity(2, arena::info::per_week);
  add_activity(4, arena::info::single);
  constexpr int players = 200;
  for (int i = 0; i < players; ++i)
    for (std::uint64_t id : {1u, 2u, 4u, 42u}) add_statistics(id, "p" + std::to_string(i));
  const long long before = test_support::change_counter(dir.file("arena.db"));

  reset_at(local_time(2024, 3, 13, 23, 58, 0));

  // The day's and the single activities' rows go; the week's and those of
  // an unknown activity stay, in memory and on disk.
  EXPECT_EQ(test_support::change_counter(dir.file("arena.db")), before + 1);
  std::map<std::uint64_t, int> left;
  for (const auto& row : stored_statistics()) ++left[row->gamesid()];
  EXPECT_EQ(left, (std::map<std::uint64_t, int>{{2, players}, {42, players}}));
  for (int i = 0; i < players; ++i) {
    const std::string player = "p" + std::to_string(i);
    EXPECT_EQ(record_of(1, player)->kills(), 0u);
    EXPECT_EQ(record_of(4, player)->kills(), 0u);
    EXPECT_EQ(record_of(2, player)->kills(), 5u);
    EXPECT_EQ(record_of(42, player)->kills(), 5u);
  }
  EXPECT_FALSE(logs.has_prefix(logger::error, ""));
}

TEST_F(prize_counts_test, statistics_of_unknown_activities_stay) {
  add_statistics(42);
  reset_at(local_time(2024, 3, 13, 23, 58, 0));
  EXPECT_EQ(record_of(42, "p1")->kills(), 5u);
  EXPECT_TRUE(stored(42));
}

TEST(daily_reset_schedule_test, first_due_is_2358_of_the_start_date) {
  const std::int64_t at_2358 = local_time(2024, 3, 13, 23, 58, 0);
  EXPECT_EQ(tapir::arena::daily_reset_first_due(local_time(2024, 3, 13, 0, 0, 0)), at_2358);
  EXPECT_EQ(tapir::arena::daily_reset_first_due(local_time(2024, 3, 13, 12, 0, 0)), at_2358);
  // Started after 23:58: the moment has passed, so the task looks at once.
  EXPECT_EQ(tapir::arena::daily_reset_first_due(local_time(2024, 3, 13, 23, 59, 30)), at_2358);
}

TEST_F(prize_counts_test, daily_reset_deletes_old_matches) {
  const std::int64_t now = seconds_now();
  for (std::int64_t age : {7776000 + 100, 7776000 - 100}) {
    auto m = make_match();
    m->set_time(now - age);
    data->add_single_data(m, "pc");
  }
  state().rebuild_prize_counts_at(now);  // a list has come
  state().set_last_reset(now - 86400);
  users->daily_reset(now);
  EXPECT_EQ(data->single_data_between(0, now).size(), 1u);
  EXPECT_TRUE(logs.has(logger::info, "clear single prize..."));
}

}  // namespace
}  // namespace arena_test
