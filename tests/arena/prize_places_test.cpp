// Where the day's and the week's prizes begin is stored as the prize rows
// they begin at. A prize whose row the engine refuses for good, or keeps
// and stores late, moves no place, and neither does a prize log whose
// sequence or last rows are gone: a restart counts exactly the period's
// stored prizes, and no limit is passed.

#include "day_fixture.h"

#include "tests/support/db_lock.h"
#include "tests/support/wait.h"

namespace arena_test {
namespace {

using namespace std::chrono_literals;

class prize_places_test : public day_boundary_test {
 protected:
  // A prize whose row the engine refuses for good (a full disk).
  void grant_lost(std::uint64_t activity) {
    ASSERT_TRUE(db->exec_once("create trigger refuse before insert on prizelog begin "
                              "select raise(abort, 'database or disk is full'); end"));
    grant(activity);
    ASSERT_TRUE(db->exec_once("drop trigger refuse"));
  }
  std::size_t stored_prizes() {
    std::size_t n = 0;
    db->select_prizelog([&](const std::shared_ptr<arena::prizelog>&) { ++n; });
    return n;
  }
};

struct odd_prize_t {
  const char* name;
  bool weekly;
  bool late;  // else lost
};

class odd_prize_test : public prize_places_test,
                       public ::testing::WithParamInterface<odd_prize_t> {};

// The period's eve: a prize stored, then an odd one; the reset that ends
// the period. The next day: the limit's three prizes, the other activity's
// first figures (which write the day's table again), a restart.
TEST_P(odd_prize_test, a_restart_counts_the_periods_stored_prizes) {
  const odd_prize_t& c = GetParam();
  // The week ends with Sunday the 17th, the day with Wednesday the 13th.
  const int eve = c.weekly ? 17 : 13;
  const auto activity = c.weekly ? weekly() : daily();
  const auto other = c.weekly ? daily() : weekly();
  const auto type = c.weekly ? arena::info::per_week : arena::info::per_day;
  const std::uint64_t id = activity->id();
  use_clock(local_time(2024, 3, eve, 20, 0, 0));
  db->start_kept_writes();
  state().set_last_reset(clock);
  state().replace_activities_at(list({daily(), weekly()}), clock);
  grant(id);
  if (c.late) {
    // Held over the reset; both are stored once the other program lets go.
    test_support::db_lock_t lock(dir.file("arena.db"), test_support::db_lock_t::writers);
    ASSERT_TRUE(lock.held());
    clock = local_time(2024, 3, eve, 21, 0, 0);
    grant(id);
    state().daily_reset_at(local_time(2024, 3, eve, 23, 58, 0));
    ASSERT_GT(db->kept_writes(), 0u);
  } else {
    grant_lost(id);
    state().daily_reset_at(local_time(2024, 3, eve, 23, 58, 0));
  }
  ASSERT_TRUE(test_support::wait_until([&] { return db->kept_writes() == 0; }, 20s));
  ASSERT_EQ(stored_prizes(), c.late ? 2u : 1u);

  clock = local_time(2024, 3, eve + 1, 10, 0, 0);
  for (int i = 0; i < 3; ++i) grant(id);
  ASSERT_EQ(count(type, id), 3u);
  ASSERT_FALSE(kills(other, 2));
  state().note_new_figures();
  db->stop_kept_writes();

  restart_on(local_time(2024, 3, eve + 1, 12, 0, 0));
  state().replace_activities_at(list({daily(), weekly()}), clock);
  EXPECT_EQ(count(type, id), 3u);
  EXPECT_FALSE(kills(activity, 10)) << "a fourth prize on a limit of three";
  // And again at a second start, the table written by the first.
  restart_on(local_time(2024, 3, eve + 1, 13, 0, 0));
  state().replace_activities_at(list({daily(), weekly()}), clock);
  EXPECT_EQ(count(type, id), 3u);
}

INSTANTIATE_TEST_SUITE_P(prize_places, odd_prize_test,
                         ::testing::Values(odd_prize_t{"day_lost", false, false},
                                           odd_prize_t{"week_lost", true, false},
                                           odd_prize_t{"day_late", false, true},
                                           odd_prize_t{"week_late", true, true}),
                         [](const ::testing::TestParamInfo<odd_prize_t>& info) {
                           return std::string(info.param.name);
                         });

// The prize log's place in the engine's sequence is gone at the 23:58 reset
// (deleted by hand, or the file rebuilt from a dump without it), with or
// without its last rows: the next row is past both the sequence and the
// rows, where the place is written and where it is read.
TEST_F(prize_places_test, a_lost_sequence_row_or_deleted_rows_move_no_place) {
  struct case_t {
    const char* name;
    std::vector<const char*> sql;
  };
  const case_t cases[] = {
      {"sequence_row_missing", {"delete from sqlite_sequence where name = 'prizelog'"}},
      {"last_row_deleted_by_hand", {"delete from prizelog where prizelogid = 2"}},
      {"both",
       {"delete from prizelog where prizelogid = 2",
        "delete from sqlite_sequence where name = 'prizelog'"}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh("20240312", local_time(2024, 3, 13, 20, 0, 0));
    ASSERT_TRUE(db->exec_once("delete from prizelog"));
    ASSERT_TRUE(db->exec_once("delete from sqlite_sequence"));
    restart_on(clock);
    state().replace_activities_at(list({daily()}), clock);
    // Wednesday's two prizes, rows 1 and 2.
    grant(1);
    grant(1);
    for (const char* sql : c.sql) ASSERT_TRUE(db->exec_once(sql)) << sql;
    state().daily_reset_at(local_time(2024, 3, 13, 23, 58, 0));
    clock = local_time(2024, 3, 14, 10, 0, 0);
    grant(1);
    ASSERT_EQ(count(arena::info::per_day, 1), 1u);
    for (const int hour : {12, 13}) {
      restart_on(local_time(2024, 3, 14, hour, 0, 0));
      state().replace_activities_at(list({daily()}), clock);
      EXPECT_EQ(count(arena::info::per_day, 1), 1u) << "restart at " << hour << ":00";
    }
    grant(1);
    grant(1);
    EXPECT_FALSE(kills(daily(), 10)) << "a fourth prize on a limit of three";
  }
}

}  // namespace
}  // namespace arena_test
