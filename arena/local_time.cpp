/*
 * Reads the wall clock as seconds or 100-ns ticks and turns a time into its local calendar date or
 * local midnight through localtime_r and mktime.
 */
#include "arena/local_time.h"

#include <chrono>

namespace tapir::arena {

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t now_ticks() {
  // Nanoseconds divided by 100 give ticks, truncated: 1,550 ns since the epoch is 15 ticks.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count() /
         100;
}

bool local_tm(std::int64_t t, std::tm& out) {
  std::time_t tt = static_cast<std::time_t>(t);
  return localtime_r(&tt, &out) != nullptr;
}

std::int64_t local_midnight(std::int64_t t) {
  std::tm tm{};
  if (!local_tm(t, tm)) return -1;
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  // With -1, mktime decides whether daylight saving applies at midnight, which can differ from t's
  // own offset.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

}  // namespace tapir::arena
