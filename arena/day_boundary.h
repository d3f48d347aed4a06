#pragma once

// Where arena's day ends: the daily reset at 23:58 local time. A prize or a
// match from 23:58 on belongs to the next day's period, so the recount and
// the reset agree on what the current period holds.
//
// Times are seconds since 1970-01-01 UTC.

#include <cstdint>
#include <limits>

namespace tapir::arena {

// 23:58:00, in seconds after local midnight.
constexpr std::int64_t daily_reset_second = 86280;

// A time without a local date has no period day.
constexpr std::int64_t no_period_day = std::numeric_limits<std::int64_t>::min();

// The day a time counts toward: its local date as days since 1970-01-01,
// one day on from 23:58 of that date.
std::int64_t period_day(std::int64_t t);
// The Monday-to-Sunday week of a period day.
std::int64_t period_week(std::int64_t day);

// The local date of t as YYYYMMDD; 0 when it has none in 1970 to 9999.
std::int32_t date_number(std::int64_t t);
// 23:58 local time of a YYYYMMDD date; -1 when the number is no day of
// 1970 to 9999.
std::int64_t reset_moment_of(std::int32_t date);

}  // namespace tapir::arena
