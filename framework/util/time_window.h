#pragma once

#include <cstdint>

namespace util {

// True when the local time of day now, in seconds since local midnight less
// 28800, lies in [start, end], both ends included. There is no wrap past
// midnight: start > end is never active. Throws std::invalid_argument when a
// local-time conversion fails.
bool in_daily_window(std::int64_t start, std::int64_t end);

// The same test at `now` (seconds since 1970-01-01 UTC) instead of the
// current time.
bool in_daily_window(std::int64_t start, std::int64_t end, std::int64_t now);

// Local 1971-01-01 00:00:00 as seconds since 1970-01-01 UTC: the day the
// daily windows are placed on. Throws std::invalid_argument as above.
std::int64_t daily_window_base();

// True when both instants (seconds since 1970-01-01 UTC) lie in one local
// week, Monday 00:00 to Sunday 24:00.
bool same_week(std::int64_t a, std::int64_t b);

}  // namespace util
