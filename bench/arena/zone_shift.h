#pragma once

// A fixed-offset POSIX time zone that puts a child process's local clock
// at a chosen time of day, now, on a Sunday or on another weekday: the
// offset may be anything within a day either side of UTC, so the local date
// can be yesterday, today or tomorrow (UTC), whichever has the weekday.
//
//   auto zone = bench_arena::zone_for(utc_now, 86280 - 12, true);   // 23:57:48 on a Sunday
//   if (zone) child env "TZ=" + zone->tz; the moment of 23:58:00 is zone->utc_of(86280).

#include <cstdint>
#include <optional>
#include <string>

namespace bench_arena {

struct zone_t {
  std::string tz;       // e.g. "RST-16:56:10": local = UTC + 16:56:10
  std::int64_t offset;  // seconds added to UTC
  std::int64_t local_midnight_utc;  // the local date's 00:00, in UTC seconds
  // UTC seconds of a time of day (seconds after local midnight) of that date.
  std::int64_t utc_of(std::int64_t second_of_day) const {
    return local_midnight_utc + second_of_day;
  }
};

// utc_now: seconds since 1970. Empty when no offset within a day reaches
// such a date (a Sunday is three days away from a Wednesday).
std::optional<zone_t> zone_for(std::int64_t utc_now, std::int64_t second_of_day, bool sunday);

}  // namespace bench_arena
