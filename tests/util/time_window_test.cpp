// Daily windows and weeks in fixed local time zones.

#include <gtest/gtest.h>

#include <cstdint>

#include "framework/util/time_window.h"
#include "tests/support/local_time.h"

namespace {

using test_support::local_time;

// Each test picks its time zone; the old one comes back afterwards.
class local_zone : public ::testing::Test {
 protected:
  test_support::scoped_tz_t zone_;
};

using in_daily_window = local_zone;

TEST_F(in_daily_window, window_0_to_3600_is_open_from_8_to_9_local_both_included) {
  // The window is read against the local time of day, whatever the zone.
  for (const char* tz : {"CST-8", "UTC0", "EST5"}) {
    // Each pass of the loop changes the zone before local_time is called, so the same wall-clock
    // times are tested in every zone.
    zone_.set(tz);
    struct case_t {
      int hour, minute, second;
      bool open;
    } cases[] = {
        {7, 59, 59, false}, {8, 0, 0, true},  {8, 30, 0, true},
        {9, 0, 0, true},    {9, 0, 1, false}, {0, 0, 0, false}, {23, 59, 59, false},
    };
    for (const auto& c : cases) {
      // Offset 0 is local 8:00, so 8:30 lies 1800 seconds in, inside 0..3600, while 9:00:01 lies
      // 3601 seconds in and falls outside.
      const std::int64_t now = local_time(2023, 6, 15, c.hour, c.minute, c.second);
      EXPECT_EQ(util::in_daily_window(0, 3600, now), c.open)
          << tz << " " << c.hour << ":" << c.minute << ":" << c.second;
    }
  }
}

TEST_F(in_daily_window, times_before_8_are_negative_and_nothing_wraps_past_midnight) {
  zone_.set("CST-8");
  const std::int64_t at_7 = local_time(2023, 6, 15, 7, 0, 0);
  // 7:00 is 3600 seconds before 8:00, so its offset is -3600, and a window of that single second
  // includes it.
  EXPECT_TRUE(util::in_daily_window(-3600, -3600, at_7));
  // 0..86400 covers 8:00 through 8:00 on the next day, yet 7:00 is outside it: the offset is taken
  // within the same calendar day and is not wrapped.
  EXPECT_FALSE(util::in_daily_window(0, 86400, at_7));
  // start later than end: never open.
  for (int hour : {0, 8, 12, 23}) {
    EXPECT_FALSE(util::in_daily_window(3600, 0, local_time(2023, 6, 15, hour, 30, 0))) << hour;
    // 57600 is 16 hours past 8:00, which is midnight, and -28800 is 0:00, so with start after end
    // the window still opens for no hour.
    EXPECT_FALSE(util::in_daily_window(57600, -28800, local_time(2023, 6, 15, hour, 30, 0))) << hour;
  }
}

TEST_F(in_daily_window, current_time_form_reads_the_clock) {
  zone_.set("CST-8");
  // A window spanning the whole day is open now.
  EXPECT_TRUE(util::in_daily_window(-28800, 57599));
  // Start 1 after end 0 is never open, whatever the clock says.
  EXPECT_FALSE(util::in_daily_window(1, 0));
}

using same_week = local_zone;

TEST_F(same_week, weeks_run_monday_to_sunday_local) {
  // 2024-01-01 was a Monday.
  for (const char* tz : {"CST-8", "UTC0"}) {
    zone_.set(tz);
    struct case_t {
      const char* what;
      std::int64_t a, b;
      bool same;
    } cases[] = {
        {"saturday 23:00, sunday 01:00", local_time(2024, 1, 6, 23, 0, 0), local_time(2024, 1, 7, 1, 0, 0), true},
        {"sunday 23:00, monday 01:00", local_time(2024, 1, 7, 23, 0, 0), local_time(2024, 1, 8, 1, 0, 0), false},
        {"monday 00:00, sunday 23:59:59", local_time(2024, 1, 1, 0, 0, 0), local_time(2024, 1, 7, 23, 59, 59), true},
        {"monday, next monday 00:00", local_time(2024, 1, 1, 0, 0, 0), local_time(2024, 1, 8, 0, 0, 0), false},
        {"monday 23:00, next monday 01:00", local_time(2024, 1, 1, 23, 0, 0), local_time(2024, 1, 8, 1, 0, 0), false},
        {"same day", local_time(2024, 1, 3, 0, 0, 1), local_time(2024, 1, 3, 23, 59, 0), true},
        {"itself", local_time(2024, 1, 3, 12, 0, 0), local_time(2024, 1, 3, 12, 0, 0), true},
        {"tuesday, friday", local_time(2024, 1, 2, 9, 0, 0), local_time(2024, 1, 5, 9, 0, 0), true},
        {"friday, next tuesday", local_time(2024, 1, 5, 9, 0, 0), local_time(2024, 1, 9, 9, 0, 0), false},
        {"a year apart", local_time(2023, 1, 3, 9, 0, 0), local_time(2024, 1, 3, 9, 0, 0), false},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(util::same_week(c.a, c.b), c.same) << tz << ": " << c.what;
      // The swapped call shows that same_week does not depend on argument order.
      EXPECT_EQ(util::same_week(c.b, c.a), c.same) << tz << ": " << c.what << " (swapped)";
    }
  }
}

TEST_F(same_week, extreme_instants_do_not_overflow) {
  zone_.set("UTC0");
  // Instants at the ends of the int64 range must give an answer without overflow in the week
  // arithmetic; they lie many weeks apart, so the answer is false.
  EXPECT_FALSE(util::same_week(INT64_MIN, INT64_MAX));
  EXPECT_FALSE(util::same_week(0, INT64_MAX));
}

}  // namespace
