/*
 * Converts between seconds since 1970 and calendar readings in the process's local zone, and lets
 * a test change TZ for as long as an object lives.
 */
#include "tests/support/local_time.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace test_support {

std::int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  // mktime counts years from 1900 and months from zero, so 2024-03-13 becomes year 124, month 2.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime decide from the zone whether summer time applies.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

std::tm local_tm(std::int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

void scoped_tz_t::set(const char* tz) {
  // Only the first call saves the old value, so the destructor restores the value from before the
  // first call.
  if (!saved_) {
    const char* old = std::getenv("TZ");
    had_tz_ = old != nullptr;
    old_tz_ = old ? old : "";
    saved_ = true;
  }
  ::setenv("TZ", tz, 1);
  ::tzset();
}

scoped_tz_t::~scoped_tz_t() {
  if (!saved_) return;
  if (had_tz_) {
    ::setenv("TZ", old_tz_.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace test_support
