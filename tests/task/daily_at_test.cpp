// The daily task on the wall clock, with a clock of the test's own: each
// wait it returns is slept by moving that clock on, as the steady timer
// would, unless the test moves it differently.

#include "framework/task/daily_at.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "tests/support/local_time.h"

namespace {

using test_support::local_time;

constexpr std::int64_t ticks = 10000000;
constexpr std::int64_t at_2358 = 86280;

class daily_at_test : public ::testing::Test {
 protected:
  void SetUp() override { zone_.set("CST-8"); }

  // The task at 23:58, first due at first_due; each run records the clock
  // and the moment it was due, and lasts run_seconds on the wall clock.
  task::daily_at_t make(std::int64_t first_due) {
    return task::daily_at_t(
        at_2358, first_due,
        [this](std::int64_t due) {
          if (throw_next) {
            throw_next = false;
            throw std::runtime_error("job failed");
          }
          runs.push_back({now, due});
          now += run_seconds;
        },
        [this] { return now; });
  }

  // Looks, and sleeps the wait returned, until the clock passes until.
  void run_until(task::daily_at_t& t, std::int64_t until) {
    while (now < until) {
      const std::int64_t wait = t.run();
      ASSERT_GT(wait, 0);
      ASSERT_LE(wait, task::max_daily_wait * ticks);
      now += (wait + ticks - 1) / ticks;
    }
  }

  struct run_t {
    std::int64_t at;
    std::int64_t due;
  };
  test_support::scoped_tz_t zone_;
  std::int64_t now = 0;
  std::int64_t run_seconds = 0;
  bool throw_next = false;
  std::vector<run_t> runs;
};

TEST_F(daily_at_test, time_of_day_helpers) {
  const std::int64_t wed_noon = local_time(2024, 3, 13, 12, 0, 0);
  const std::int64_t wed = local_time(2024, 3, 13, 23, 58, 0);
  EXPECT_EQ(task::local_time_of_day(wed_noon, at_2358), wed);
  EXPECT_EQ(task::local_time_of_day(wed_noon, at_2358, -1), local_time(2024, 3, 12, 23, 58, 0));
  EXPECT_EQ(task::next_time_of_day(wed_noon, at_2358), wed);
  EXPECT_EQ(task::next_time_of_day(wed, at_2358), local_time(2024, 3, 14, 23, 58, 0));
  EXPECT_EQ(task::last_time_of_day(wed, at_2358), wed);
  EXPECT_EQ(task::last_time_of_day(wed - 1, at_2358), local_time(2024, 3, 12, 23, 58, 0));
  // 23:58 on the wall clock also on a day that changes to summer time.
  zone_.set("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(task::next_time_of_day(local_time(2023, 3, 26, 1, 0, 0), at_2358),
            local_time(2023, 3, 26, 23, 58, 0));
}

TEST_F(daily_at_test, a_long_run_does_not_move_the_next_one) {
  const std::int64_t wed = local_time(2024, 3, 13, 23, 58, 0);
  now = wed - 3600;
  run_seconds = 40;
  auto t = make(wed);
  run_until(t, wed + 2 * 86400 + 3600);
  ASSERT_EQ(runs.size(), 3u);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::int64_t day = task::local_time_of_day(wed, at_2358, static_cast<int>(i));
    EXPECT_EQ(runs[i].at, day) << i;
    EXPECT_EQ(runs[i].due, day) << i;
  }
}

TEST_F(daily_at_test, a_step_of_the_wall_clock_is_followed_within_a_minute) {
  const std::int64_t wed = local_time(2024, 3, 13, 23, 58, 0);
  const std::int64_t thu = local_time(2024, 3, 14, 23, 58, 0);
  const std::int64_t fri = local_time(2024, 3, 15, 23, 58, 0);
  now = wed;
  auto t = make(wed);
  ASSERT_GT(t.run(), 0);
  ASSERT_EQ(runs.size(), 1u);

  // Set back two hours just after the run: the timer and the clock now
  // disagree, and the task still waits for 23:58 on the clock.
  now -= 7200;
  run_until(t, thu + 30);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].at, thu);

  // Set forward past Friday's 23:58 while waiting: the next look runs it,
  // late, for the day it was due, and Saturday's comes at 23:58.
  now = fri - 600;
  t.run();
  now = fri + 3 * 3600;
  t.run();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[2].due, fri);
  EXPECT_EQ(t.due(), local_time(2024, 3, 16, 23, 58, 0));
  run_until(t, t.due() + 30);
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[3].at, local_time(2024, 3, 16, 23, 58, 0));
}

TEST_F(daily_at_test, never_before_it_is_due_and_once_for_days_missed) {
  const std::int64_t wed = local_time(2024, 3, 13, 23, 58, 0);
  now = wed - 1;
  auto t = make(wed);
  EXPECT_EQ(t.run(), 1 * ticks);  // the rest of the wait
  EXPECT_TRUE(runs.empty());

  // Days later (a suspended machine): one run, for the last 23:58 passed.
  now = local_time(2024, 3, 16, 10, 0, 0);
  t.run();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].due, local_time(2024, 3, 15, 23, 58, 0));
  EXPECT_EQ(t.due(), local_time(2024, 3, 16, 23, 58, 0));
}

TEST_F(daily_at_test, a_job_that_throws_is_run_again_for_the_same_day) {
  const std::int64_t wed = local_time(2024, 3, 13, 23, 58, 0);
  now = wed;
  auto t = make(wed);
  throw_next = true;
  EXPECT_THROW(t.run(), std::runtime_error);
  EXPECT_EQ(t.due(), wed);
  now += 60;  // the timing service's minute
  t.run();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].due, wed);
}

}  // namespace
