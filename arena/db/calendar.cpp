/*
 * Checks and produces the YYYYMMDD day numbers kept for arena's day, limited to the years 1970 to
 * 9999.
 */
#include "arena/db/calendar.h"

#include <ctime>

namespace tapir::arena {

bool is_calendar_day(std::int64_t date) {
  const std::int64_t year = date / 10000;
  const std::int64_t month = date / 100 % 100;
  const std::int64_t day = date % 100;
  if (date < 0 || year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int days_in[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // February gets its 29th day only in leap years: divisible by 4 and not by 100, or divisible by
  // 400.
  return day <= days_in[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::int32_t calendar_date(std::int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  // A time that does not fit time_t, or that localtime_r cannot convert, has no date.
  if (static_cast<std::int64_t>(tt) != t || localtime_r(&tt, &tm) == nullptr) return 0;
  const std::int64_t year = std::int64_t{tm.tm_year} + 1900;
  if (year < 1970 || year > 9999) return 0;
  return static_cast<std::int32_t>(year * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday);
}

}  // namespace tapir::arena
