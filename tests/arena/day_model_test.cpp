// The day model on hand-written days, and the random walk that holds arena's
// user state to it over fixed seeds.

#include <gtest/gtest.h>

#include "tests/arena/day_model.h"
#include "tests/arena/day_walk.h"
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
