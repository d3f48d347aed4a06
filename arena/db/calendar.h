#pragma once

// The calendar days arena's day is kept in: YYYYMMDD numbers of 1970 to
// 9999. A time or a number outside them (a damaged file, a stamp in other
// units) has no day, rather than a number computed past its range.

#include <cstdint>

namespace tapir::arena {

// Whether a YYYYMMDD number is a day of the calendar (1970 to 9999).
bool is_calendar_day(std::int64_t date);

// The local date of t (seconds since 1970) as YYYYMMDD; 0 when it has none
// in 1970 to 9999.
std::int32_t calendar_date(std::int64_t t);

}  // namespace tapir::arena
