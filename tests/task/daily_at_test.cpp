// The daily task on the wall clock, with a clock of the test's own: each
// wait it returns is slept by moving that clock on, as the steady timer
// would, unless the test moves it differently.

#include "framework/task/daily_at.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/task/timing_task_service.h"
#include "tests/support/local_time.h"
#include "tests/support/wait.h"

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

  // From the add, as the timing service would: sleeps the first wait, then
  // looks and sleeps each wait returned, until the clock passes until. The
  // wall clock steps to step_to once step_after seconds of sleep have gone
  // by; runs_before_step counts the runs made before it.
  void run_with_step(task::daily_at_t& t, std::int64_t step_after, std::int64_t step_to,
                     std::int64_t until) {
    std::int64_t slept = 0;
    bool stepped = false;
    std::int64_t wait = t.wait();
    for (;;) {
      ASSERT_GT(wait, 0);
      EXPECT_LE(wait, task::max_daily_wait * ticks);
      const std::int64_t seconds = (wait + ticks - 1) / ticks;
      if (!stepped && slept + seconds >= step_after) {
        stepped = true;
        runs_before_step = runs.size();
        now = step_to + (slept + seconds - step_after);
      } else {
        now += seconds;
      }
      slept += seconds;
      if (stepped && now >= until) return;
      wait = t.run();
    }
  }

  struct run_t {
    std::int64_t at;
    std::int64_t due;
  };
  std::size_t runs_before_step = 0;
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

TEST_F(daily_at_test, the_first_look_comes_within_a_minute_of_the_add) {
  const std::int64_t wed = local_time(2024, 3, 13, 23, 58, 0);
  struct case_t {
    const char* name;
    std::int64_t now;
    std::int64_t wait;
  };
  const case_t cases[] = {
      {"a day before", wed - 86399, task::max_daily_wait * ticks},
      {"an hour before", wed - 3600, task::max_daily_wait * ticks},
      {"half a minute before", wed - 30, 30 * ticks},
      {"due", wed, 1},
      {"past", wed + 3600, 1},
  };
  for (const auto& c : cases) {
    now = c.now;
    const auto t = make(wed);
    EXPECT_EQ(t.wait(), c.wait) << c.name;
  }
}

TEST_F(daily_at_test, add_daily_at_looks_first_on_the_tasks_own_clock) {
  // The task's clock already at its due moment, a date the system clock is
  // far from: the first look follows the task's clock, not the date.
  const std::int64_t due = local_time(2100, 1, 1, 23, 58, 0);
  std::atomic<std::int64_t> ran{-1};
  task::timing_task_service_t timing([](logger::level_t, const std::string&) {});
  task::add_daily_at(
      timing, at_2358, due, [&ran](std::int64_t d) { ran = d; }, [due] { return due; });
  timing.start();
  EXPECT_TRUE(test_support::wait_until([&] { return ran.load() == due; }));
  timing.stop();
}

TEST_F(daily_at_test, a_clock_that_steps_after_the_add) {
  const std::int64_t sun = local_time(2024, 3, 10, 23, 58, 0);
  const std::int64_t tue = local_time(2024, 3, 12, 23, 58, 0);
  const std::int64_t wed = local_time(2024, 3, 13, 23, 58, 0);
  const std::int64_t thu = local_time(2024, 3, 14, 23, 58, 0);
  const std::int64_t fri = local_time(2024, 3, 15, 23, 58, 0);
  struct case_t {
    const char* name;
    std::int64_t start;     // the clock at the add; the task is first due Wednesday
    std::size_t runs_before;
    std::int64_t step_to;   // 30 s after the add
    std::int64_t run_at;    // the first run after the step, within a minute
    std::int64_t run_due;
  };
  const case_t cases[] = {
      // A time sync or a resumed machine, on Wednesday morning.
      {"forward past the due moment", wed - 50000, 0, wed + 90, wed + 90, wed},
      {"forward days past it", wed - 50000, 0, fri + 3600, fri + 3600, fri},
      // Wednesday's job has run at once.
      {"back one minute across it", wed, 1, wed - 60, thu, thu},
      {"back to after the day before's", wed, 1, tue + 60, thu, thu},
      {"back to before the day before's", wed, 1, tue - 60, tue, tue},
      {"back three days", wed, 1, sun - 50000, sun, sun},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runs.clear();
    now = c.start;
    auto t = make(wed);
    run_with_step(t, 30, c.step_to, c.run_at + task::max_daily_wait);
    EXPECT_EQ(runs_before_step, c.runs_before);
    EXPECT_EQ(runs.size(), runs_before_step + 1);
    if (runs.size() <= runs_before_step) continue;
    const run_t& run = runs.back();
    EXPECT_GE(run.at, c.run_at);
    EXPECT_LE(run.at, c.run_at + task::max_daily_wait);
    EXPECT_EQ(run.due, c.run_due);
    EXPECT_GT(t.due(), run.due);
  }
}

}  // namespace
