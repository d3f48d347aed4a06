// The day's state across a restart and a corrected clock: the period reached
// is kept on disk with each activity's last reset, so a restart neither
// resets a day twice nor lets figures outlive the period they were made in.

#include "day_fixture.h"

#include "tests/support/db_lock.h"

namespace arena_test {
namespace {

using day_restart_test = day_boundary_test;

TEST_F(day_restart_test, a_restart_on_a_clock_set_back_across_2358_keeps_the_new_day) {
  const std::int64_t before_reset = local_time(2024, 3, 13, 23, 57, 45);
  use_clock(before_reset);
  state().set_last_reset(local_time(2024, 3, 13, 20, 0, 0));
  state().replace_activities_at(list({daily()}), before_reset);
  ASSERT_FALSE(kills(daily(), 8));
  state().daily_reset_at(local_time(2024, 3, 13, 23, 58, 0));
  ASSERT_EQ(day_resets(), 1u);
  clock = local_time(2024, 3, 13, 23, 58, 20);
  grant(1);
  ASSERT_FALSE(kills(daily(), 2));

  // A time correction at boot sets the clock back to 23:57:30.
  restart_on(local_time(2024, 3, 13, 23, 57, 30));
  state().replace_activities_at(list({daily()}), clock);
  EXPECT_EQ(count(arena::info::per_day, 1), 1u);
  EXPECT_EQ(kills_of(1), 2u);
  clock = local_time(2024, 3, 13, 23, 58, 30);
  state().daily_reset_at(local_time(2024, 3, 13, 23, 58, 0));
  state().replace_activities_at(list({daily()}), clock);
  EXPECT_EQ(day_resets(), 1u) << "the restarted service reset the day again";
  EXPECT_EQ(count(arena::info::per_day, 1), 1u);
  EXPECT_TRUE(kills(daily(), 8));
  // Thursday's own reset still comes.
  state().daily_reset_at(local_time(2024, 3, 14, 23, 58, 0));
  EXPECT_EQ(day_resets(), 2u);
  EXPECT_EQ(kills_of(1), 0u);
}

TEST_F(day_restart_test, a_prize_granted_on_a_set_back_clock_still_counts_after_a_restart) {
  use_clock(local_time(2024, 3, 13, 20, 0, 0));
  state().set_last_reset(clock);
  state().replace_activities_at(list({daily()}), clock);
  state().daily_reset_at(local_time(2024, 3, 13, 23, 58, 0));
  clock = local_time(2024, 3, 14, 0, 10, 0);
  grant(1);
  clock = local_time(2024, 3, 13, 23, 50, 0);
  grant(1);
  ASSERT_EQ(count(arena::info::per_day, 1), 2u);
  // Started again on the set-back clock, and again once it is right.
  for (const std::int64_t start :
       {local_time(2024, 3, 13, 23, 55, 0), local_time(2024, 3, 14, 0, 20, 0)}) {
    restart_on(start);
    state().replace_activities_at(list({daily()}), start);
    EXPECT_EQ(count(arena::info::per_day, 1), 2u);
  }
  grant(1);
  EXPECT_EQ(count(arena::info::per_day, 1), 3u);
  EXPECT_FALSE(kills(daily(), 10)) << "a fourth prize in one day";
}

// An activity's figures that owe a reset are kept owing across a restart,
// until a list brings the activity back.
TEST_F(day_restart_test, figures_left_out_of_a_reset_go_when_the_activity_is_back_after_a_restart) {
  struct case_t {
    const char* name;
    bool missing_at_2358;  // else: an empty first list after a night's downtime
  };
  for (const case_t c : {case_t{"empty_first_list_after_downtime", false},
                         case_t{"missing_at_2358", true}}) {
    SCOPED_TRACE(c.name);
    const std::int64_t evening = local_time(2024, 3, 13, 20, 0, 0);
    const std::int64_t thursday = local_time(2024, 3, 14, 10, 0, 0);
    auto other = make_activity(5);
    start_afresh("20240312", evening);
    state().replace_activities_at(list({daily()}), evening);
    ASSERT_FALSE(kills(daily(), 8));
    if (c.missing_at_2358) {
      state().replace_activities_at(list({other}), local_time(2024, 3, 13, 23, 0, 0));
      state().daily_reset_at(local_time(2024, 3, 13, 23, 58, 0));
      restart_on(thursday);
    } else {
      restart_on(thursday);
      state().replace_activities_at({}, thursday);
      restart_on(thursday + 60);
    }
    ASSERT_EQ(kills_of(1), 8u);
    state().replace_activities_at(list({other, daily()}), clock);
    EXPECT_EQ(kills_of(1), 0u);
    EXPECT_FALSE(kills(daily(), 2));
    EXPECT_EQ(kills_of(1), 2u);
  }
}

// Ahead by a day and a half, corrected at Thursday 10:00 to Tuesday 22:00;
// nothing is judged, granted or listed before Tuesday's 23:58.
TEST_F(day_restart_test, a_clock_corrected_back_by_a_day_and_a_half_resets_at_the_next_2358) {
  const std::int64_t ahead = local_time(2024, 3, 14, 10, 0, 0);
  use_clock(ahead);
  state().set_last_reset(ahead);
  state().replace_activities_at(list({daily()}), ahead);
  ASSERT_FALSE(kills(daily(), 8));
  state().daily_reset_at(local_time(2024, 3, 12, 23, 58, 0));
  EXPECT_EQ(day_resets(), 1u);
  EXPECT_EQ(kills_of(1), 0u);
  ASSERT_FALSE(kills(daily(), 8));
  state().daily_reset_at(local_time(2024, 3, 13, 23, 58, 0));
  EXPECT_EQ(day_resets(), 2u);
  EXPECT_EQ(kills_of(1), 0u);
}

TEST_F(day_restart_test, a_clock_set_back_across_2358_neither_keeps_owed_figures_nor_resets_twice) {
  const std::int64_t evening = local_time(2024, 3, 13, 20, 0, 0);
  auto other = make_activity(5);
  use_clock(evening);
  state().set_last_reset(evening);
  // Left out of the 23:58 reset, listed again on a clock set back to 23:57.
  state().replace_activities_at(list({daily()}), evening);
  ASSERT_FALSE(kills(daily(), 8));
  state().replace_activities_at(list({other}), local_time(2024, 3, 13, 23, 0, 0));
  state().daily_reset_at(local_time(2024, 3, 13, 23, 58, 0));
  state().replace_activities_at(list({other, daily()}), local_time(2024, 3, 13, 23, 57, 0));
  EXPECT_EQ(kills_of(1), 0u);

  // Figures made on that clock after the list belong to the new day: the
  // repeated 23:58 leaves them.
  ASSERT_FALSE(kills(daily(), 8));
  state().replace_activities_at(list({other, daily()}), local_time(2024, 3, 13, 23, 58, 30));
  state().daily_reset_at(local_time(2024, 3, 13, 23, 58, 0));
  EXPECT_EQ(day_resets(), 1u);
  EXPECT_EQ(kills_of(1), 8u);
  EXPECT_TRUE(kills(daily(), 2));
}

TEST_F(day_restart_test, only_activities_with_figures_are_remembered) {
  const std::int64_t evening = local_time(2024, 3, 13, 20, 0, 0);
  use_clock(evening);
  state().set_last_reset(evening);
  state().replace_activities_at(list({daily()}), evening);
  ASSERT_FALSE(kills(daily(), 8));
  for (std::uint32_t round = 0; round < 200; ++round) {
    std::vector<std::shared_ptr<arena::info>> fresh;
    for (std::uint32_t i = 0; i < 100; ++i) fresh.push_back(make_activity(1000 + round * 100 + i));
    state().replace_activities_at(list(fresh), evening + round);
  }
  state().daily_reset_at(local_time(2024, 3, 13, 23, 58, 0));
  EXPECT_EQ(state().day.activities.size(), 1u);
  tapir::arena::day_table_t table;
  ASSERT_TRUE(db->read_day_rows(table, 20240313));
  ASSERT_EQ(table.activities.size(), 1u);
  EXPECT_EQ(table.activities[0].id, 1u);
}

// A file from before the day's table, opened while another program holds it
// (so the table is not made at open): the reset still stores its day and
// the table, and the prizes it had count by their times until then.
TEST_F(day_restart_test, a_file_from_before_the_days_table_keeps_its_day_and_its_prizes) {
  ASSERT_TRUE(db->exec_once("drop table dayreset"));
  ASSERT_TRUE(db->exec_once("PRAGMA user_version = 20240312"));
  add_prize(1, local_time(2024, 3, 13, 10, 0, 0));
  users.reset();
  data.reset();
  db.reset();
  {
    test_support::db_lock_t lock(dir.file("arena.db"), test_support::db_lock_t::writers);
    ASSERT_TRUE(lock.held());
    db = std::make_unique<tapir::arena::db_t>(log);
    ASSERT_TRUE(db->open(dir.file("arena.db")));
  }
  restart_on(local_time(2024, 3, 13, 20, 0, 0));
  state().replace_activities_at(list({daily()}), clock);
  EXPECT_EQ(count(arena::info::per_day, 1), 1u);
  ASSERT_FALSE(kills(daily(), 8));
  state().daily_reset_at(local_time(2024, 3, 13, 23, 58, 0));
  std::int32_t date = 0;
  ASSERT_TRUE(db->read_reset_date(date));
  EXPECT_EQ(date, 20240313);
  EXPECT_TRUE(stored_statistics().empty());

  // Thursday: a prize and 4 kills, a restart, then a clock corrected back
  // to Tuesday: Wednesday's prize stays over.
  clock = local_time(2024, 3, 14, 10, 0, 0);
  grant(1);
  ASSERT_FALSE(kills(daily(), 4));
  restart_on(local_time(2024, 3, 14, 12, 0, 0));
  state().replace_activities_at(list({daily()}), clock);
  EXPECT_EQ(day_resets(), 1u);
  EXPECT_EQ(count(arena::info::per_day, 1), 1u);
  EXPECT_EQ(kills_of(1), 4u);
  clock = local_time(2024, 3, 12, 12, 0, 0);
  state().replace_activities_at(list({daily()}), clock);
  EXPECT_EQ(count(arena::info::per_day, 1), 1u);
}

// Left out of a reset after its stop time, then a clock corrected back by
// days before it is listed again: its figures stay over, as a day's do,
// also when a restart came between (the stop time is then not known until
// the list).
class owed_range_test : public day_boundary_test, public ::testing::WithParamInterface<bool> {};

TEST_P(owed_range_test, a_correction_keeps_an_owed_range_over) {
  const bool restart = GetParam();
  auto range = make_activity(7);
  range->set_type(arena::info::range);
  range->set_start_time(local_time(2024, 3, 11, 0, 0, 0));
  range->set_stop_time(local_time(2024, 3, 13, 12, 0, 0));
  const std::int64_t wednesday = local_time(2024, 3, 13, 10, 0, 0);
  use_clock(wednesday);
  state().set_last_reset(wednesday);
  state().replace_activities_at(list({range, daily()}), wednesday);
  for (const std::uint64_t id : {7u, 1u}) {
    auto record = std::make_shared<arena::statistics>();
    record->set_user("p1");
    record->set_gamesid(id);
    record->set_kills(8);
    ASSERT_TRUE(db->replace_statistics(record));
    std::lock_guard<std::mutex> lock(state().user_statistics.mutex);
    state().user_statistics.records[id]["p1"] = record;
  }
  state().note_new_figures();
  state().replace_activities_at(list({make_activity(5)}), local_time(2024, 3, 13, 20, 0, 0));
  state().daily_reset_at(local_time(2024, 3, 13, 23, 58, 0));
  if (restart) {
    restart_on(local_time(2024, 3, 14, 9, 0, 0));
    ASSERT_EQ(kills_of(7), 8u);
  }
  clock = local_time(2024, 3, 12, 20, 0, 0);
  state().replace_activities_at(list({range, daily()}), clock);
  EXPECT_EQ(kills_of(1), 0u);
  EXPECT_EQ(kills_of(7), 0u);
}

INSTANTIATE_TEST_SUITE_P(in_one_run_and_across_a_restart, owed_range_test,
                         ::testing::Values(false, true));

}  // namespace
}  // namespace arena_test
