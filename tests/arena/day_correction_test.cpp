// The day's edge where a clock correction meets what is not known yet (an
// activity's type, a reset due but waiting for the list) and where a
// reset's own write does not reach the file.

#include "day_fixture.h"

namespace arena_test {
namespace {

using day_correction_test = day_boundary_test;

// A file from before the day's table: W (per week) has 6 kills of this
// week, Wednesday's reset the last. Started on Thursday, W left out of the
// first lists, Thursday's 23:58 passes, then the clock is corrected back to
// Tuesday of the same week: W's figures belong to the week and stay.
TEST_F(day_correction_test, a_correction_judges_an_activity_by_the_type_it_is_listed_with) {
  struct case_t {
    const char* name;
    bool listed_at_start;
    bool seen_by_recount;  // else by a list without W
    bool restart_before_w;
  };
  for (const case_t c : {case_t{"seen_by_a_list", false, false, false},
                         case_t{"seen_by_a_recount", false, true, false},
                         case_t{"restart_before_w_is_listed", false, false, true},
                         case_t{"w_listed_at_start", true, false, false}}) {
    SCOPED_TRACE(c.name);
    const std::int64_t wednesday = local_time(2024, 3, 13, 20, 0, 0);
    start_afresh("20240312", wednesday);
    state().replace_activities_at(list({daily(), weekly()}), wednesday);
    ASSERT_FALSE(kills(weekly(), 6));
    state().daily_reset_at(local_time(2024, 3, 13, 23, 58, 0));
    ASSERT_TRUE(db->exec_once("drop table dayreset"));

    restart_on(local_time(2024, 3, 14, 12, 0, 0));
    state().replace_activities_at(
        c.listed_at_start ? list({daily(), weekly()}) : list({daily()}), clock);
    state().daily_reset_at(local_time(2024, 3, 14, 23, 58, 0));
    clock = local_time(2024, 3, 12, 12, 0, 0);
    if (c.seen_by_recount) {
      state().rebuild_prize_counts_at(clock);
    } else {
      state().replace_activities_at(list({daily()}), clock);
    }
    if (c.restart_before_w) restart_on(clock + 60);
    state().replace_activities_at(list({daily(), weekly()}), clock);
    EXPECT_EQ(kills_of(2), 6u);
    EXPECT_TRUE(kills(weekly(), 4)) << "the week's 6 kills were lost";
  }
}

// D has 7 kills on Thursday. The service starts at exactly Tuesday 23:58:00
// on a clock corrected back two days: Tuesday's reset is due, waiting for
// the first list. Whatever sets the clock back before that list, the
// 23:58 the start reached stays reached and D's kills are over.
TEST_F(day_correction_test, a_2358_the_start_reached_stays_reached) {
  enum class then_t { list_at_2358_30, back_8_minutes, monday_recount, monday_list, monday_start };
  struct case_t {
    const char* name;
    then_t then;
  };
  for (const case_t c : {case_t{"list_at_23_58_30", then_t::list_at_2358_30},
                         case_t{"set_back_8_minutes", then_t::back_8_minutes},
                         case_t{"monday_noon_seen_by_a_recount", then_t::monday_recount},
                         case_t{"monday_noon_seen_by_the_list", then_t::monday_list},
                         case_t{"monday_noon_seen_by_another_start", then_t::monday_start}}) {
    SCOPED_TRACE(c.name);
    const std::int64_t thursday = local_time(2024, 3, 14, 12, 0, 0);
    const std::int64_t monday_noon = local_time(2024, 3, 11, 12, 0, 0);
    start_afresh("20240313", thursday);
    state().replace_activities_at(list({daily()}), thursday);
    ASSERT_FALSE(kills(daily(), 7));
    state().note_new_figures();

    restart_on(local_time(2024, 3, 12, 23, 58, 0));
    switch (c.then) {
      case then_t::list_at_2358_30:
        clock = local_time(2024, 3, 12, 23, 58, 30);
        break;
      case then_t::back_8_minutes:
        clock = local_time(2024, 3, 12, 23, 50, 0);
        break;
      case then_t::monday_recount:
        clock = monday_noon;
        state().rebuild_prize_counts_at(clock);
        break;
      case then_t::monday_list:
        clock = monday_noon;
        break;
      case then_t::monday_start:
        restart_on(monday_noon);
        break;
    }
    state().replace_activities_at(list({daily()}), clock);
    EXPECT_EQ(kills_of(1), 0u);
    EXPECT_FALSE(kills(daily(), 3)) << "Thursday's 7 kills counted again";
  }
}

// A reset whose write never reaches the file (a refusal that ends its
// transaction) runs again at the next start; the prize stored on the day
// after it still counts toward that day. D allows one prize a day.
TEST_F(day_correction_test, a_reset_run_again_at_start_keeps_the_days_stored_prizes) {
  auto d = daily();
  d->set_perday_cnt(1);
  const std::int64_t wednesday = local_time(2024, 3, 13, 20, 0, 0);
  ASSERT_TRUE(db->exec_once("PRAGMA user_version = 20240312"));
  restart_on(wednesday);
  state().replace_activities_at(list({d}), wednesday);
  ASSERT_FALSE(kills(d, 8));
  ASSERT_TRUE(db->exec_once("create trigger refuse before delete on usergamestatistics begin "
                            "select raise(rollback, 'refused'); end"));
  state().daily_reset_at(local_time(2024, 3, 13, 23, 58, 0));
  ASSERT_TRUE(db->exec_once("drop trigger refuse"));
  std::int32_t date = 0;
  ASSERT_TRUE(db->read_reset_date(date));
  ASSERT_EQ(date, 20240312) << "the reset's write was not lost";

  clock = local_time(2024, 3, 14, 10, 0, 0);
  grant(1);
  restart_on(local_time(2024, 3, 14, 12, 0, 0));
  state().replace_activities_at(list({d}), clock);
  EXPECT_EQ(count(arena::info::per_day, 1), 1u);
  EXPECT_FALSE(kills(d, 10)) << "a second prize in one day";
}

// The reset's deletes and its day are stored but the write of the day's
// table is refused (for good): a start does not read the table a day
// behind, so Thursday's kills and prize stand.
TEST_F(day_correction_test, a_refused_write_of_the_days_table_does_not_put_the_day_back) {
  const std::int64_t wednesday = local_time(2024, 3, 13, 20, 0, 0);
  use_clock(wednesday);
  state().set_last_reset(wednesday);
  state().replace_activities_at(list({daily()}), wednesday);
  ASSERT_FALSE(kills(daily(), 8));
  state().replace_activities_at(list({daily()}), wednesday + 60);
  ASSERT_TRUE(db->exec_once("create trigger refuse before insert on dayreset begin "
                            "select raise(abort, 'refused'); end"));
  state().daily_reset_at(local_time(2024, 3, 13, 23, 58, 0));
  std::int32_t date = 0;
  ASSERT_TRUE(db->read_reset_date(date));
  ASSERT_EQ(date, 20240313);

  clock = local_time(2024, 3, 14, 10, 0, 0);
  grant(1);
  ASSERT_FALSE(kills(daily(), 4));
  const std::size_t resets = day_resets();
  restart_on(local_time(2024, 3, 14, 12, 0, 0));
  state().replace_activities_at(list({daily()}), clock);
  EXPECT_EQ(kills_of(1), 4u);
  EXPECT_EQ(count(arena::info::per_day, 1), 1u);
  EXPECT_EQ(day_resets(), resets) << "the start reset the day again";
}

}  // namespace
}  // namespace arena_test
