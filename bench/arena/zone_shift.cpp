#include "bench/arena/zone_shift.h"

#include <cstdio>
#include <cstdlib>

namespace bench_arena {

namespace {

constexpr std::int64_t day = 86400;
// 1970-01-01 was a Thursday (Sunday 0 .. Saturday 6).
constexpr std::int64_t weekday_of_day_zero = 4;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// POSIX writes the offset the other way round: what to add to local time
// to get UTC.
std::string posix_tz(std::int64_t offset) {
  const std::int64_t west = -offset;
  const std::int64_t a = std::llabs(west);
  char text[32];
  std::snprintf(text, sizeof text, "RST%c%lld:%02lld:%02lld", west < 0 ? '-' : '+',
                static_cast<long long>(a / 3600), static_cast<long long>(a / 60 % 60),
                static_cast<long long>(a % 60));
  return text;
}

}  // namespace

std::optional<zone_t> zone_for(std::int64_t utc_now, std::int64_t second_of_day, bool sunday) {
  const std::int64_t utc_second = utc_now - floor_div(utc_now, day) * day;
  std::optional<zone_t> best;
  for (std::int64_t days = -1; days <= 1; ++days) {
    const std::int64_t offset = second_of_day - utc_second + days * day;
    // glibc takes hours up to 24.
    if (offset < -day || offset > day) continue;
    const std::int64_t local_day = floor_div(utc_now + offset, day);
    const bool is_sunday = (local_day + weekday_of_day_zero) % 7 == 0;
    if (is_sunday != sunday) continue;
    if (best && std::llabs(best->offset) <= std::llabs(offset)) continue;
    best = zone_t{posix_tz(offset), offset, local_day * day - offset};
  }
  return best;
}

}  // namespace bench_arena
