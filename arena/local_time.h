#pragma once

// Clock and local-calendar helpers. Times are seconds since 1970-01-01 UTC
// unless named ticks (100-ns units, what the timing-task service takes).

#include <cstdint>
#include <ctime>

namespace tapir::arena {

constexpr std::int64_t ticks_per_second = 10000000;
constexpr std::int64_t seconds_per_day = 86400;

std::int64_t now_seconds();
std::int64_t now_ticks();

// Local broken-down time of t; false when it has no local date.
bool local_tm(std::int64_t t, std::tm& out);

// 00:00:00 local time of the local date of t; -1 when t has no local date.
std::int64_t local_midnight(std::int64_t t);

}  // namespace tapir::arena
