// The day's boundary at 23:58: resets missed while the service was down are
// caught up at the next start, the recount agrees with the reset on where a
// period starts, a range keeps its counts to its stop time, and a recount
// never shows a table being rebuilt.

#include "day_fixture.h"

#include <atomic>
#include <thread>

namespace arena_test {
namespace {

// Evening play, a stop before 23:58, a start the next morning (or at 23:59).
struct restart_case_t {
  const char* name;
  int stop_day;      // of March 2024: 13 a Wednesday, 17 a Sunday
  int start_day;
  int start_hour;
  bool date_stored;  // a reset ran the night before (the file keeps its day)
  bool week_gone;
};

TEST_F(day_boundary_test, a_reset_missed_while_stopped_runs_with_the_first_activity_list) {
  const restart_case_t cases[] = {
      {"wednesday_to_thursday", 13, 14, 10, true, false},
      {"sunday_to_monday", 17, 18, 10, true, true},
      {"file_from_before_the_day_was_kept", 13, 14, 10, false, false},
      {"started_again_at_2359", 13, 13, 23, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t evening = local_time(2024, 3, c.stop_day, 20, 0, 0);
    const std::int64_t start = c.start_hour == 23 ? local_time(2024, 3, c.start_day, 23, 59, 0)
                                                   : local_time(2024, 3, c.start_day, 10, 0, 0);
    const std::int64_t missed = local_time(2024, 3, c.stop_day, 23, 58, 0);
    // A file of its own per case.
    restart_at(evening);
    {
      std::lock_guard<std::mutex> lock(state().user_statistics.mutex);
      state().user_statistics.records.clear();
    }
    for (const char* text :
         {"delete from usergamestatistics", "delete from singledata", "PRAGMA user_version = 0"})
      ASSERT_TRUE(db->exec_once(text));
    if (c.date_stored) {
      // The reset of the night before ran and kept its day.
      state().set_last_reset(evening - 86400);
      state().replace_activities_at(list({daily(), weekly()}), evening - 86400);
      state().daily_reset_at(task::last_time_of_day(evening, at_2358));
    } else {
      state().set_last_reset(evening);
    }
    state().replace_activities_at(list({daily(), weekly()}), evening);

    // 8 of the 10 kills, in both activities; the match row is the file's
    // last write.
    ASSERT_FALSE(kills(daily(), 8));
    ASSERT_FALSE(kills(weekly(), 8));
    auto match = make_match(8);
    match->set_time(evening);
    ASSERT_TRUE(data->add_single_data(match, "12"));

    restart_at(start);
    ASSERT_EQ(record_of(1, "p1")->kills(), 8u);
    const std::size_t resets = logs.count(logger::info, "clear per day user prize...");
    // The reset task's look before any activity list: the day stays due.
    state().daily_reset_at(task::last_time_of_day(start, at_2358));
    EXPECT_EQ(logs.count(logger::info, "clear per day user prize..."), resets);
    EXPECT_EQ(record_of(1, "p1")->kills(), 8u);

    state().replace_activities_at(list({daily(), weekly()}), start);
    EXPECT_EQ(logs.count(logger::info, "clear per day user prize..."), resets + 1);
    // Today's target needs today's kills.
    EXPECT_FALSE(kills(daily(), 2));
    EXPECT_EQ(record_of(1, "p1")->kills(), 2u);
    // The week's progress stays within the week, and goes with it.
    EXPECT_EQ(kills(weekly(), 2), !c.week_gone);
    std::int32_t date = 0;
    ASSERT_TRUE(db->read_reset_date(date));
    EXPECT_EQ(date, tapir::arena::date_number(missed));

    // Started again the same day: nothing more to catch up.
    restart_at(start + 60);
    state().replace_activities_at(list({daily(), weekly()}), start + 60);
    EXPECT_EQ(logs.count(logger::info, "clear per day user prize..."), resets + 1);
  }
}

TEST_F(day_boundary_test, an_empty_file_has_nothing_to_catch_up_and_keeps_its_day_from_then_on) {
  const std::int64_t start = local_time(2024, 3, 13, 10, 0, 0);
  restart_at(start);
  state().replace_activities_at(list({daily()}), start);
  EXPECT_FALSE(logs.has(logger::info, "clear per day user prize..."));
  std::int32_t date = 0;
  ASSERT_TRUE(db->read_reset_date(date));
  EXPECT_EQ(date, 20240312);

  // Play that leaves no match or prize row (only the player's figures),
  // then a stop before 23:58 and a start the next morning: the file's own
  // day, not its rows, tells that Wednesday's reset was missed.
  ASSERT_FALSE(kills(daily(), 8));
  const std::int64_t thursday = local_time(2024, 3, 14, 10, 0, 0);
  restart_at(thursday);
  ASSERT_EQ(record_of(1, "p1")->kills(), 8u);
  state().replace_activities_at(list({daily()}), thursday);
  EXPECT_TRUE(logs.has(logger::info, "clear per day user prize..."));
  EXPECT_FALSE(kills(daily(), 2));
}

TEST_F(day_boundary_test, a_reset_day_still_to_come_does_not_stop_the_resets) {
  // A day stored while the machine's clock ran a year ahead.
  ASSERT_TRUE(db->exec_once("PRAGMA user_version = 20250314"));
  const std::int64_t morning = local_time(2024, 3, 14, 10, 0, 0);
  restart_at(morning);
  state().replace_activities_at(list({daily()}), morning);
  ASSERT_FALSE(kills(daily(), 8));
  state().daily_reset_at(local_time(2024, 3, 14, 23, 58, 0));
  EXPECT_TRUE(logs.has(logger::info, "clear per day user prize..."));
  EXPECT_EQ(record_of(1, "p1")->kills(), 0u);
  std::int32_t date = 0;
  ASSERT_TRUE(db->read_reset_date(date));
  EXPECT_EQ(date, 20240314);
}

TEST_F(day_boundary_test, a_recount_after_2358_counts_what_the_reset_leaves) {
  const std::int64_t wednesday = local_time(2024, 3, 13, 20, 0, 0);
  state().set_last_reset(wednesday);
  state().replace_activities_at(list({daily(), weekly()}), wednesday);
  // The day's 3 prizes just before 23:58, and one of the week.
  for (int i = 0; i < 3; ++i) add_prize(1, local_time(2024, 3, 13, 23, 50, i));
  add_prize(2, local_time(2024, 3, 13, 23, 50, 0));
  state().daily_reset_at(local_time(2024, 3, 13, 23, 58, 0));

  // The main server reconnects at 23:58:30 and sends its list again.
  state().replace_activities_at(list({daily(), weekly()}), local_time(2024, 3, 13, 23, 58, 30));
  EXPECT_EQ(count(arena::info::per_day, 1), 0u);
  EXPECT_EQ(count(arena::info::per_week, 2), 1u);
  // A prize of 23:59 counts toward Thursday.
  add_prize(1, local_time(2024, 3, 13, 23, 59, 0));
  state().rebuild_prize_counts_at(local_time(2024, 3, 13, 23, 59, 30));
  EXPECT_EQ(count(arena::info::per_day, 1), 1u);

  // After midnight, the same process: Thursday's limit less that one prize.
  EXPECT_TRUE(kills(daily(), 20));
  EXPECT_EQ(count(arena::info::per_day, 1), 1u);

  // On Sunday after 23:58 the week's count is the new week's.
  add_prize(2, local_time(2024, 3, 17, 23, 50, 0));
  state().daily_reset_at(local_time(2024, 3, 17, 23, 58, 0));
  state().rebuild_prize_counts_at(local_time(2024, 3, 17, 23, 59, 0));
  EXPECT_EQ(count(arena::info::per_week, 2), 0u);
}

TEST_F(day_boundary_test, a_range_keeps_its_counts_to_its_stop_time) {
  const std::int64_t stop = local_time(2024, 3, 13, 23, 59, 59);
  auto range = make_activity(3);
  range->set_type(arena::info::range);
  range->set_start_time(local_time(2024, 3, 1, 0, 0, 0));
  range->set_stop_time(stop);
  range->set_perday_cnt(2);
  state().set_last_reset(local_time(2024, 3, 13, 12, 0, 0));
  state().replace_activities_at(list({range}), local_time(2024, 3, 13, 12, 0, 0));
  add_prize(3, local_time(2024, 3, 13, 10, 0, 0));
  add_prize(3, local_time(2024, 3, 13, 11, 0, 0));
  state().prize_counter(arena::info::range).increment("p1", 3);
  state().prize_counter(arena::info::range).increment("p1", 3);

  // At 23:59 the player is still at the limit, recounted or not.
  state().daily_reset_at(local_time(2024, 3, 13, 23, 58, 0));
  EXPECT_EQ(count(arena::info::range, 3), 2u);
  state().rebuild_prize_counts_at(local_time(2024, 3, 13, 23, 59, 0));
  EXPECT_EQ(count(arena::info::range, 3), 2u);
  EXPECT_FALSE(logs.has(logger::info, "clear range time(activily id[3]) user prize..."));

  // The next reset is the first after its stop time.
  state().daily_reset_at(local_time(2024, 3, 14, 23, 58, 0));
  EXPECT_EQ(count(arena::info::range, 3), 0u);
  EXPECT_EQ(logs.count(logger::info, "clear range time(activily id[3]) user prize..."), 1u);
}

TEST_F(day_boundary_test, a_judgement_during_a_recount_sees_the_whole_count) {
  const std::int64_t now = seconds_now();
  state().replace_activities_at(list({daily()}), now);
  // A busy netbar's year of prizes; p1 has 3 today.
  // One transaction for them all.
  ASSERT_TRUE(db->exec_once("BEGIN"));
  for (int i = 0; i < 20000; ++i) {
    auto row = std::make_shared<arena::prizelog>();
    row->set_gamesid(1);
    row->set_user("other" + std::to_string(i % 500));
    row->set_obtaintime(now - 86400 * (1 + i % 300));
    ASSERT_TRUE(data->add_prize_log(row, "prize"));
  }
  ASSERT_TRUE(db->exec_once("COMMIT"));
  for (int i = 0; i < 3; ++i) add_prize(1, now);
  state().rebuild_prize_counts_at(now);
  ASSERT_EQ(count(arena::info::per_day, 1), 3u);

  std::atomic<bool> done{false};
  std::atomic<int> short_reads{0};
  std::thread reader([&] {
    while (!done) {
      if (count(arena::info::per_day, 1) != 3u) ++short_reads;
    }
  });
  for (int i = 0; i < 10; ++i) state().rebuild_prize_counts_at(now);
  done = true;
  reader.join();
  EXPECT_EQ(short_reads.load(), 0);
}

}  // namespace
}  // namespace arena_test

namespace arena_test {
namespace {

TEST_F(day_boundary_test, from_2358_a_match_or_a_grant_belongs_to_the_new_day_before_the_task_runs) {
  const std::int64_t evening = local_time(2024, 3, 13, 20, 0, 0);
  use_clock(evening);
  state().set_last_reset(evening);
  data->set_config(make_config());
  auto login = std::make_shared<client::center_user_login>();
  login->set_center_user_id("cu1");
  login->set_center_user_token("tok");
  login->set_ip("10.0.0.5");
  data->set_login(login);
  ASSERT_TRUE(users->start());
  state().replace_activities_at(list({daily()}), evening);
  play(8);
  ASSERT_EQ(record_of(1, "p1")->kills(), 8u);

  // 23:58:00.5 on a clock read in whole seconds; the 23:58 task is late.
  clock = local_time(2024, 3, 13, 23, 58, 0);
  play(2);
  EXPECT_TRUE(sent.of<arena::report_rewards_req>().empty());
  EXPECT_EQ(record_of(1, "p1")->kills(), 2u);
  EXPECT_EQ(day_resets(), 1u);
  // The task's run finds its day done: the kills stay.
  state().daily_reset_at(local_time(2024, 3, 13, 23, 58, 0));
  EXPECT_EQ(day_resets(), 1u);
  EXPECT_EQ(record_of(1, "p1")->kills(), 2u);

  // Thursday: a grant comes first at 23:58:00.5. It counts toward Friday,
  // and the late task does not empty it.
  clock = local_time(2024, 3, 14, 20, 0, 0);
  play(6);
  clock = local_time(2024, 3, 14, 23, 58, 0);
  grant(1);
  EXPECT_EQ(day_resets(), 2u);
  EXPECT_EQ(count(arena::info::per_day, 1), 1u);
  state().daily_reset_at(local_time(2024, 3, 14, 23, 58, 0));
  EXPECT_EQ(day_resets(), 2u);
  EXPECT_EQ(count(arena::info::per_day, 1), 1u);
  state().rebuild_prize_counts_at(local_time(2024, 3, 15, 0, 0, 5));
  EXPECT_EQ(count(arena::info::per_day, 1), 1u);
}

TEST_F(day_boundary_test, a_clock_set_back_across_2358_after_the_reset_reopens_nothing) {
  const std::int64_t evening = local_time(2024, 3, 13, 20, 0, 0);
  // Prizes of 1, kills toward 6 (a grant starts its activity afresh).
  auto other = make_activity(6);
  use_clock(evening);
  state().set_last_reset(evening);
  state().replace_activities_at(list({daily(), other}), evening);
  // Wednesday's 3 prizes, then the reset.
  clock = local_time(2024, 3, 13, 23, 50, 0);
  for (int i = 0; i < 3; ++i) grant(1);
  state().daily_reset_at(local_time(2024, 3, 13, 23, 58, 0));
  ASSERT_EQ(count(arena::info::per_day, 1), 0u);
  // Thursday: a prize, then 8 kills.
  clock = local_time(2024, 3, 14, 0, 0, 20);
  grant(1);
  ASSERT_FALSE(kills(other, 8));
  const std::size_t resets = day_resets();

  // The clock goes back to 23:57. A list in the repeated stretch, a prize
  // stamped in it, another list; then a list after the repeated 23:58.
  clock = local_time(2024, 3, 13, 23, 57, 40);
  state().replace_activities_at(list({daily(), other}), local_time(2024, 3, 13, 23, 57, 30));
  EXPECT_EQ(count(arena::info::per_day, 1), 1u);
  EXPECT_EQ(record_of(6, "p1")->kills(), 8u);
  grant(1);
  state().replace_activities_at(list({daily(), other}), local_time(2024, 3, 13, 23, 57, 50));
  EXPECT_EQ(count(arena::info::per_day, 1), 2u);
  state().replace_activities_at(list({daily(), other}), local_time(2024, 3, 13, 23, 58, 30));
  state().daily_reset_at(local_time(2024, 3, 13, 23, 58, 0));
  EXPECT_EQ(day_resets(), resets);
  EXPECT_EQ(count(arena::info::per_day, 1), 2u);
  EXPECT_EQ(record_of(6, "p1")->kills(), 8u);

  // Thursday's own reset still comes.
  state().daily_reset_at(local_time(2024, 3, 14, 23, 58, 0));
  EXPECT_EQ(day_resets(), resets + 1);
  EXPECT_EQ(record_of(6, "p1")->kills(), 0u);

  // A clock corrected back by days: from the first grant on, the days'
  // resets come at their time again.
  clock = local_time(2024, 3, 12, 10, 0, 0);
  grant(1);
  state().daily_reset_at(local_time(2024, 3, 12, 23, 58, 0));
  EXPECT_EQ(day_resets(), resets + 2);
}

TEST_F(day_boundary_test, figures_of_an_activity_missing_from_a_list_go_when_it_is_back) {
  const std::int64_t evening = local_time(2024, 3, 13, 20, 0, 0);
  const std::int64_t thursday = local_time(2024, 3, 14, 10, 0, 0);
  auto other = make_activity(5);

  // Missing at the 23:58 reset, back the next morning.
  state().set_last_reset(evening);
  state().replace_activities_at(list({daily()}), evening);
  ASSERT_FALSE(kills(daily(), 8));
  state().replace_activities_at(list({other}), local_time(2024, 3, 13, 23, 0, 0));
  state().daily_reset_at(local_time(2024, 3, 13, 23, 58, 0));
  ASSERT_EQ(record_of(1, "p1")->kills(), 8u);
  state().replace_activities_at(list({other, daily()}), thursday);
  EXPECT_FALSE(kills(daily(), 2));
  EXPECT_EQ(record_of(1, "p1")->kills(), 2u);

  // After a night's downtime the main server first sends an empty list,
  // then one without the activity, then the whole one.
  restart_at(evening);
  ASSERT_TRUE(db->exec_once("delete from usergamestatistics"));
  {
    std::lock_guard<std::mutex> lock(state().user_statistics.mutex);
    state().user_statistics.records.clear();
  }
  state().set_last_reset(evening);
  state().replace_activities_at(list({daily()}), evening);
  ASSERT_FALSE(kills(daily(), 8));
  // Stopped before Wednesday's reset.
  ASSERT_TRUE(db->exec_once("PRAGMA user_version = 20240312"));
  restart_at(thursday);
  ASSERT_EQ(record_of(1, "p1")->kills(), 8u);
  state().replace_activities_at({}, thursday);
  state().replace_activities_at(list({other}), thursday + 30);
  EXPECT_EQ(record_of(1, "p1")->kills(), 8u);
  state().replace_activities_at(list({other, daily()}), thursday + 60);
  EXPECT_FALSE(kills(daily(), 2));
  EXPECT_EQ(record_of(1, "p1")->kills(), 2u);
}

// A clock corrected back by days whose first look is the 23:58 task itself
// (nothing judged, granted or listed between the step and 23:58), and a
// start on a clock days ahead corrected afterwards: the first 23:58 the
// clock reaches resets the figures.
TEST_F(day_boundary_test, a_clock_corrected_back_by_days_resets_at_the_first_2358_it_reaches) {
  const std::int64_t friday = local_time(2024, 3, 15, 20, 0, 0);
  state().set_last_reset(friday);
  state().replace_activities_at(list({daily()}), friday);
  ASSERT_FALSE(kills(daily(), 8));
  std::size_t resets = day_resets();
  state().daily_reset_at(local_time(2024, 3, 12, 23, 58, 0));
  EXPECT_EQ(day_resets(), resets + 1);
  EXPECT_EQ(record_of(1, "p1")->kills(), 0u);
  state().replace_activities_at(list({daily()}), local_time(2024, 3, 13, 10, 0, 0));
  EXPECT_FALSE(kills(daily(), 2));

  const std::int64_t saturday = local_time(2024, 3, 16, 10, 0, 0);
  restart_at(saturday);
  state().replace_activities_at(list({daily()}), saturday);
  ASSERT_FALSE(kills(daily(), 8));
  state().replace_activities_at(list({daily()}), local_time(2024, 3, 13, 10, 0, 0));
  resets = day_resets();
  state().daily_reset_at(local_time(2024, 3, 13, 23, 58, 0));
  EXPECT_EQ(day_resets(), resets + 1);
  EXPECT_EQ(record_of(1, "p1")->kills(), 0u);
  EXPECT_FALSE(kills(daily(), 2));
}

}  // namespace
}  // namespace arena_test
