#include "framework/util/time_window.h"

#include <ctime>
#include <stdexcept>

namespace util {

namespace {

// The configured windows are given in UTC+8 terms.
constexpr std::int64_t window_offset = 28800;
constexpr std::int64_t seconds_per_day = 86400;
constexpr std::int64_t seconds_per_week = 7 * seconds_per_day;

// Local time of day placed on 1971-01-01, as seconds since 1970-01-01 UTC.
std::int64_t on_base_day(int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = 71;
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) throw std::invalid_argument("mktime failed");
  return static_cast<std::int64_t>(t);
}

// Monday 1 .. Sunday 7; -1 for a time without a local date.
int local_weekday(std::int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (localtime_r(&tt, &tm) == nullptr) return -1;
  return tm.tm_wday == 0 ? 7 : tm.tm_wday;
}

}  // namespace

bool in_daily_window(std::int64_t start, std::int64_t end) {
  return in_daily_window(start, end, static_cast<std::int64_t>(std::time(nullptr)));
}

bool in_daily_window(std::int64_t start, std::int64_t end, std::int64_t now) {
  std::time_t tt = static_cast<std::time_t>(now);
  std::tm local{};
  if (localtime_r(&tt, &local) == nullptr) throw std::invalid_argument("localtime failed");
  const std::int64_t x = on_base_day(local.tm_hour, local.tm_min, local.tm_sec) - window_offset;
  const std::int64_t base = daily_window_base();
  return start + base <= x && x <= end + base;
}

std::int64_t daily_window_base() { return on_base_day(0, 0, 0); }

bool same_week(std::int64_t a, std::int64_t b) {
  const std::int64_t first = a < b ? a : b;
  const std::int64_t second = a < b ? b : a;
  // Unsigned, so that instants at the ends of the range cannot overflow.
  const std::uint64_t d = static_cast<std::uint64_t>(second) - static_cast<std::uint64_t>(first);
  if (d >= static_cast<std::uint64_t>(seconds_per_week)) return false;
  const int first_day = local_weekday(first);
  const int second_day = local_weekday(second);
  if (first_day != second_day) return second_day > first_day;
  return d < static_cast<std::uint64_t>(seconds_per_day);
}

}  // namespace util
