// Daily windows and weeks in fixed local time zones.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "framework/util/time_window.h"

namespace {

// Sets the process's time zone for one test and puts the old one back.
class local_zone : public ::testing::Test {
 protected:
  void use_zone(const char* tz) {
    if (!saved_) {
      const char* old = std::getenv("TZ");
      saved_ = old ? std::optional<std::string>(old) : std::optional<std::string>(std::string());
      had_tz_ = old != nullptr;
    }
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_) {
      if (had_tz_) {
        ::setenv("TZ", saved_->c_str(), 1);
      } else {
        ::unsetenv("TZ");
      }
      ::tzset();
    }
  }

  static std::int64_t local(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
  }

 private:
  std::optional<std::string> saved_;
  bool had_tz_ = false;
};

using in_daily_window = local_zone;

TEST_F(in_daily_window, window_0_to_3600_is_open_from_8_to_9_local_both_included) {
  // The window is read against the local time of day, whatever the zone.
  for (const char* tz : {"CST-8", "UTC0", "EST5"}) {
    use_zone(tz);
    struct case_t {
      int hour, minute, second;
      bool open;
    } cases[] = {
        {7, 59, 59, false}, {8, 0, 0, true},  {8, 30, 0, true},
        {9, 0, 0, true},    {9, 0, 1, false}, {0, 0, 0, false}, {23, 59, 59, false},
    };
    for (const auto& c : cases) {
      const std::int64_t now = local(2023, 6, 15, c.hour, c.minute, c.second);
      EXPECT_EQ(util::in_daily_window(0, 3600, now), c.open)
          << tz << " " << c.hour << ":" << c.minute << ":" << c.second;
    }
  }
}

TEST_F(in_daily_window, times_before_8_are_negative_and_nothing_wraps_past_midnight) {
  use_zone("CST-8");
  const std::int64_t at_7 = local(2023, 6, 15, 7, 0, 0);
  EXPECT_TRUE(util::in_daily_window(-3600, -3600, at_7));
  EXPECT_FALSE(util::in_daily_window(0, 86400, at_7));
  // start later than end: never open.
  for (int hour : {0, 8, 12, 23}) {
    EXPECT_FALSE(util::in_daily_window(3600, 0, local(2023, 6, 15, hour, 30, 0))) << hour;
    EXPECT_FALSE(util::in_daily_window(57600, -28800, local(2023, 6, 15, hour, 30, 0))) << hour;
  }
}

TEST_F(in_daily_window, current_time_form_reads_the_clock) {
  use_zone("CST-8");
  // A window spanning the whole day is open now.
  EXPECT_TRUE(util::in_daily_window(-28800, 57599));
  EXPECT_FALSE(util::in_daily_window(1, 0));
}

using same_week = local_zone;

TEST_F(same_week, weeks_run_monday_to_sunday_local) {
  // 2024-01-01 was a Monday.
  for (const char* tz : {"CST-8", "UTC0"}) {
    use_zone(tz);
    struct case_t {
      const char* what;
      std::int64_t a, b;
      bool same;
    } cases[] = {
        {"saturday 23:00, sunday 01:00", local(2024, 1, 6, 23, 0, 0), local(2024, 1, 7, 1, 0, 0), true},
        {"sunday 23:00, monday 01:00", local(2024, 1, 7, 23, 0, 0), local(2024, 1, 8, 1, 0, 0), false},
        {"monday 00:00, sunday 23:59:59", local(2024, 1, 1, 0, 0, 0), local(2024, 1, 7, 23, 59, 59), true},
        {"monday, next monday 00:00", local(2024, 1, 1, 0, 0, 0), local(2024, 1, 8, 0, 0, 0), false},
        {"monday 23:00, next monday 01:00", local(2024, 1, 1, 23, 0, 0), local(2024, 1, 8, 1, 0, 0), false},
        {"same day", local(2024, 1, 3, 0, 0, 1), local(2024, 1, 3, 23, 59, 0), true},
        {"itself", local(2024, 1, 3, 12, 0, 0), local(2024, 1, 3, 12, 0, 0), true},
        {"tuesday, friday", local(2024, 1, 2, 9, 0, 0), local(2024, 1, 5, 9, 0, 0), true},
        {"friday, next tuesday", local(2024, 1, 5, 9, 0, 0), local(2024, 1, 9, 9, 0, 0), false},
        {"a year apart", local(2023, 1, 3, 9, 0, 0), local(2024, 1, 3, 9, 0, 0), false},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(util::same_week(c.a, c.b), c.same) << tz << ": " << c.what;
      EXPECT_EQ(util::same_week(c.b, c.a), c.same) << tz << ": " << c.what << " (swapped)";
    }
  }
}

TEST_F(same_week, extreme_instants_do_not_overflow) {
  use_zone("UTC0");
  EXPECT_FALSE(util::same_week(INT64_MIN, INT64_MAX));
  EXPECT_FALSE(util::same_week(0, INT64_MAX));
}

}  // namespace
