// The day model on hand-written days, and the random walk that holds arena's
// user state to it over fixed seeds.

#include <gtest/gtest.h>

#include "tests/arena/day_model.h"
#include "tests/arena/day_walk.h"
#include "tests/arena/day_walk_arena.h"
#include "tests/support/local_time.h"

namespace arena_test {
namespace {

using test_support::local_time;

class day_model_test : public ::testing::Test {
 protected:
  test_support::scoped_tz_t zone_{"Asia/Shanghai"};
};

TEST_F(day_model_test, a_clock_set_back_across_2358_after_the_reset_resets_nothing_again) {
  // Wednesday 2024-03-13.
  day_model_t model(local_time(2024, 3, 13, 20, 0, 0));
  model.list(local_time(2024, 3, 13, 20, 0, 0), {1});
  model.match(local_time(2024, 3, 13, 20, 0, 0), "p1", 8);
  model.task(local_time(2024, 3, 13, 23, 58, 0));
  ASSERT_EQ(model.resets(), 1u);
  ASSERT_EQ(model.kills(1, "p1"), 0u);

  const std::int64_t back = local_time(2024, 3, 13, 23, 57, 30);
  model.match(back, "p1", 2);
  model.task(next_2358(back));
  EXPECT_EQ(model.resets(), 1u);
  EXPECT_EQ(model.kills(1, "p1"), 2u);
  // Thursday's own reset still comes.
  model.task(local_time(2024, 3, 14, 23, 58, 0));
  EXPECT_EQ(model.resets(), 2u);
  EXPECT_EQ(model.kills(1, "p1"), 0u);
}

TEST_F(day_model_test, a_correction_first_seen_by_the_task_at_2358_resets_at_once) {
  // Friday's reset, 8 kills just after it, then the clock 1.5 days back.
  day_model_t model(local_time(2024, 3, 15, 20, 0, 0));
  model.list(local_time(2024, 3, 15, 20, 0, 0), {1, 2});
  model.task(local_time(2024, 3, 15, 23, 58, 0));
  const std::int64_t saturday = local_time(2024, 3, 16, 0, 10, 0);
  model.match(saturday, "p1", 8);
  model.grant(saturday, 2, "p2");
  ASSERT_EQ(model.resets(), 1u);

  model.task(next_2358(saturday - 3 * model_day / 2));
  EXPECT_EQ(model.resets(), 2u);
  EXPECT_EQ(model.reached(), local_time(2024, 3, 14, 23, 58, 0));
  EXPECT_EQ(model.kills(1, "p1"), 0u);
  // No Sunday in between: the week's figures and prize stay.
  EXPECT_EQ(model.kills(2, "p1"), 8u);
  EXPECT_EQ(model.count(2, "p2"), 1u);
}

// Wednesday 2024-03-13: 5 kills before its reset, 3 after it.
day_model_t day_with_kills() {
  day_model_t model(local_time(2024, 3, 13, 20, 0, 0));
  model.list(local_time(2024, 3, 13, 20, 0, 0), {1});
  model.match(local_time(2024, 3, 13, 20, 0, 0), "p1", 5);
  model.task(local_time(2024, 3, 13, 23, 58, 0));
  model.match(local_time(2024, 3, 14, 0, 10, 0), "p1", 3);
  return model;
}

TEST_F(day_model_test, a_start_on_2358_after_a_correction_leaves_that_days_reset_to_the_list) {
  day_model_t model = day_with_kills();
  // Tuesday 23:58:00, a day before Wednesday's: a correction, and Tuesday's
  // 23:58 reached before any list.
  model.restart(local_time(2024, 3, 12, 23, 58, 0));
  EXPECT_EQ(model.reached(), local_time(2024, 3, 11, 23, 58, 0));
  EXPECT_EQ(model.seen(), local_time(2024, 3, 12, 23, 58, 0));
  EXPECT_EQ(model.resets(), 1u);

  // Set back 8 minutes, the list still runs Tuesday's reset.
  model.list(local_time(2024, 3, 12, 23, 50, 0), {1});
  EXPECT_EQ(model.resets(), 2u);
  EXPECT_EQ(model.reached(), local_time(2024, 3, 12, 23, 58, 0));
  EXPECT_EQ(model.kills(1, "p1"), 0u);
}

TEST_F(day_model_test, a_correction_before_the_list_ends_what_the_23_58_seen_ended) {
  day_model_t model = day_with_kills();
  model.restart(local_time(2024, 3, 12, 23, 58, 0));
  // Monday noon: a second correction, a day before the 23:58 seen. The 3
  // kills went over with Tuesday's 23:58 though its reset never ran.
  const std::int64_t monday = local_time(2024, 3, 11, 12, 0, 0);
  model.match(monday, "p1", 0);
  model.list(monday, {1});
  EXPECT_EQ(model.resets(), 1u);
  EXPECT_EQ(model.reached(), local_time(2024, 3, 10, 23, 58, 0));
  EXPECT_EQ(model.kills(1, "p1"), 0u);
}

TEST_F(day_model_test, an_older_file_keeps_a_weeks_figures_through_a_correction_in_that_week) {
  const std::int64_t wednesday = local_time(2024, 3, 13, 10, 0, 0);
  day_model_t model(wednesday);
  model.list(wednesday, {1, 2});
  model.match(wednesday, "p1", 4);
  model.restart(wednesday + 3600, true);
  // The week's activity left out of the list at Wednesday's reset.
  model.list(wednesday + 3600, {1});
  model.task(local_time(2024, 3, 13, 23, 58, 0));

  // Back to Tuesday noon, before any list names activity 2 again.
  const std::int64_t tuesday = local_time(2024, 3, 12, 12, 0, 0);
  model.match(tuesday, "p2", 0);
  model.list(tuesday, {1, 2});
  EXPECT_EQ(model.kills(1, "p1"), 0u);
  EXPECT_EQ(model.kills(2, "p1"), 4u);
}

TEST_F(day_model_test, an_older_file_counts_the_days_prizes_from_the_first_stamped_in_it) {
  day_model_t model(local_time(2024, 3, 13, 20, 0, 0));
  model.list(local_time(2024, 3, 13, 20, 0, 0), {1});
  model.grant(local_time(2024, 3, 13, 20, 0, 0), 1, "p1");
  model.task(local_time(2024, 3, 13, 23, 58, 0));
  model.grant(local_time(2024, 3, 14, 0, 10, 0), 1, "p1");
  // Set back across Wednesday's 23:58: stamped at it.
  model.grant(local_time(2024, 3, 13, 23, 50, 0), 1, "p1");
  ASSERT_EQ(model.count(1, "p1"), 2u);

  model.restart(local_time(2024, 3, 14, 1, 0, 0), true);
  model.list(local_time(2024, 3, 14, 1, 0, 0), {1});
  EXPECT_EQ(model.count(1, "p1"), 2u);
}

// A prize granted before a correction may be stamped ahead of the corrected
// clock: it counts until the first 23:58 the clock reaches, and the first
// reset after a start does not place it in the new day by its stamp.
TEST_F(day_model_test, a_prize_from_before_a_correction_is_not_placed_by_its_stamp) {
  day_model_t model(local_time(2024, 3, 13, 20, 0, 0));
  model.list(local_time(2024, 3, 13, 20, 0, 0), {1});
  model.task(local_time(2024, 3, 13, 23, 58, 0));
  model.grant(local_time(2024, 3, 14, 0, 10, 0), 1, "p1");
  // Corrected back to Tuesday noon: the prize still counts.
  model.match(local_time(2024, 3, 12, 12, 0, 0), "p2", 0);
  ASSERT_EQ(model.count(1, "p1"), 1u);

  // On again to Thursday, after a restart: the 23:58s reached end it,
  // though it is stamped after Wednesday's.
  const std::int64_t thursday = local_time(2024, 3, 14, 0, 20, 0);
  model.restart(thursday);
  model.list(thursday, {1});
  EXPECT_EQ(model.reached(), local_time(2024, 3, 13, 23, 58, 0));
  EXPECT_EQ(model.count(1, "p1"), 0u);
}

// A prize whose row never reached the file counts until the process ends;
// after a restart the day's count is its stored prizes.
TEST_F(day_model_test, a_lost_prize_counts_until_a_restart) {
  const std::int64_t wednesday = local_time(2024, 3, 13, 20, 0, 0);
  day_model_t model(wednesday);
  model.list(wednesday, {1, 2});
  model.grant(wednesday, 1, "p1", true);
  model.grant(wednesday, 1, "p1");
  model.grant(wednesday, 2, "p1", true);
  EXPECT_EQ(model.count(1, "p1"), 2u);
  EXPECT_EQ(model.count(2, "p1"), 1u);

  model.restart(wednesday + 3600);
  model.list(wednesday + 3600, {1, 2});
  EXPECT_EQ(model.count(1, "p1"), 1u);
  EXPECT_EQ(model.count(2, "p1"), 0u);
}

TEST_F(day_model_test, a_lost_prize_the_evening_before_moves_no_place_of_the_next_day) {
  day_model_t model(local_time(2024, 3, 13, 20, 0, 0));
  model.list(local_time(2024, 3, 13, 20, 0, 0), {1, 2});
  model.grant(local_time(2024, 3, 13, 21, 0, 0), 1, "p1");
  model.grant(local_time(2024, 3, 13, 21, 0, 0), 1, "p1", true);
  model.grant(local_time(2024, 3, 13, 21, 0, 0), 2, "p1");
  model.grant(local_time(2024, 3, 13, 21, 0, 0), 2, "p1", true);
  model.task(local_time(2024, 3, 13, 23, 58, 0));
  const std::int64_t thursday = local_time(2024, 3, 14, 10, 0, 0);
  for (int i = 0; i < 3; ++i) model.grant(thursday, 1, "p1");
  model.match(thursday, "p2", 1);

  const std::int64_t noon = local_time(2024, 3, 14, 12, 0, 0);
  model.restart(noon);
  model.list(noon, {1, 2});
  EXPECT_EQ(model.count(1, "p1"), 3u);
  EXPECT_FALSE(model.match(noon, "p1", 10).at(1));
  // No Sunday since: the week keeps its stored prize.
  EXPECT_EQ(model.count(2, "p1"), 1u);
}

// The walk's two sides on one written-out day each: arena on its file beside
// the model, every count compared after the restart.
class day_sides_test : public day_model_test {
 protected:
  // Both sides at t.
  void at(std::int64_t when) {
    t = when;
    code.set_clock(t);
  }
  void list(const std::vector<std::uint32_t>& activities) {
    code.list(activities);
    model.list(t, activities);
  }
  void grant(std::uint32_t activity, const std::string& player, bool row_lost = false) {
    code.grant(activity, player, row_lost);
    model.grant(t, activity, player, row_lost);
  }
  void restart() {
    code.restart();
    model.restart(t);
  }
  void expect_same_counts() {
    for (const auto& a : model_activities()) {
      for (const auto& p : model_players()) {
        EXPECT_EQ(code.count(a.id, p), model.count(a.id, p)) << "act" << a.id << " " << p;
      }
    }
  }

  const std::int64_t wednesday = local_time(2024, 3, 13, 20, 0, 0);
  std::int64_t t = wednesday;
  day_walk_arena_t code{wednesday};
  day_model_t model{wednesday};
};

// Wednesday evening a prize whose row is lost; Thursday three stored, and
// a weekly activity's first figures write the day's table again. After a
// restart the day has its three prizes, and a fourth is not won.
TEST_F(day_sides_test, a_lost_prize_row_moves_no_place_of_the_next_day) {
  list({1, 2, 3});
  grant(1, "p1");
  grant(1, "p1", true);
  code.task(local_time(2024, 3, 13, 23, 58, 0));
  model.task(local_time(2024, 3, 13, 23, 58, 0));
  at(local_time(2024, 3, 14, 10, 0, 0));
  for (int i = 0; i < 3; ++i) grant(1, "p1");
  bool judged = false;
  code.match("p2", 1, judged);
  ASSERT_TRUE(judged);
  model.match(t, "p2", 1);

  at(local_time(2024, 3, 14, 12, 0, 0));
  restart();
  list({1, 2, 3});
  expect_same_counts();
  const auto won = code.match("p1", 10, judged);
  ASSERT_TRUE(judged);
  EXPECT_FALSE(won.at(1));
}

// A prize kept while another program holds the file, stored after it lets
// go: the week's place after it stays on its row.
TEST_F(day_sides_test, a_prize_row_stored_late_moves_no_place) {
  list({1, 2, 3});
  code.hold();
  grant(2, "p1");
  grant(1, "p2");
  code.release(true);
  // Sunday's reset, then the week's first prizes.
  code.task(local_time(2024, 3, 17, 23, 58, 0));
  model.task(local_time(2024, 3, 17, 23, 58, 0));
  at(local_time(2024, 3, 18, 10, 0, 0));
  code.hold();
  grant(2, "p1");
  code.release(false);
  grant(2, "p2");
  // Monday's reset writes the week's place again.
  code.task(local_time(2024, 3, 18, 23, 58, 0));
  model.task(local_time(2024, 3, 18, 23, 58, 0));

  at(local_time(2024, 3, 19, 10, 0, 0));
  restart();
  list({1, 2, 3});
  expect_same_counts();
  EXPECT_EQ(code.count(2, "p1"), 1u);
}

TEST(day_walk_test, arena_keeps_to_the_day_model) {
  constexpr std::size_t steps = 300;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    const day_walk_result_t result = run_day_walk(seed, steps);
    EXPECT_EQ(result.steps, steps);
    if (result.disagreements.empty()) continue;
    // Each one's own line; the steps before it for the first.
    std::string lines;
    for (const auto& d : result.disagreements) lines += d.substr(0, d.find('\n')) + "\n";
    ADD_FAILURE() << "seed " << seed << ": " << result.disagreements.size()
                  << " steps where arena and the model disagree:\n"
                  << lines << "the first in full:\n"
                  << result.disagreements.front();
  }
}

}  // namespace
}  // namespace arena_test
