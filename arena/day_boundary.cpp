/*
 * Maps times to the local period day and Monday-started week they count toward, and a YYYYMMDD
 * date back to the time of its 23:58 reset; period_day turns the local date into a day count with
 * days_from_civil and moves it one day on from 23:58.
 */
#include "arena/day_boundary.h"

#include <ctime>

#include "arena/db/calendar.h"
#include "arena/local_time.h"

namespace tapir::arena {

namespace {

// Days from 1970-01-01 to a proleptic Gregorian date (month 1..12).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Rounds toward negative infinity: floor_div(-4, 7) gives 0 - 1 = -1, where plain division gives
  // 0.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

std::int64_t period_day(std::int64_t t) {
  std::tm tm{};
  if (!local_tm(t, tm)) return no_period_day;
  const std::int64_t day = days_from_civil(std::int64_t{tm.tm_year} + 1900,
                                           static_cast<unsigned>(tm.tm_mon + 1),
                                           static_cast<unsigned>(tm.tm_mday));
  const std::int64_t second = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  // At 23:59:00 second is 86340, not below 86280, so the time counts toward the next day.
  return second >= daily_reset_second ? day + 1 : day;
}

std::int64_t period_week(std::int64_t day) {
  // 1970-01-01 was a Thursday: day -3 is the Monday that opens its week.
  return floor_div(day + 3, 7);
}

std::int32_t date_number(std::int64_t t) { return calendar_date(t); }

std::int64_t reset_moment_of(std::int32_t date) {
  const int year = date / 10000;
  const int month = date / 100 % 100;
  const int day = date % 100;
  if (!is_calendar_day(date)) return -1;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = static_cast<int>(daily_reset_second / 3600);
  tm.tm_min = static_cast<int>(daily_reset_second / 60 % 60);
  // -1 lets mktime decide on daylight saving itself; mktime returns -1 when it cannot represent
  // the time.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

}  // namespace tapir::arena
