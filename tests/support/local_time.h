#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace test_support {

// The wall clock, in whole seconds since 1970.
std::int64_t seconds_now();

// Seconds since 1970 of a calendar moment in the process's local time zone
// (summer time as the zone says).
std::int64_t local_time(int year, int month, int day, int hour, int minute, int second);

// The calendar reading of t (seconds since 1970) in the local time zone.
std::tm local_tm(std::int64_t t);

// Sets the process's TZ while it lives and puts the old value (or its
// absence) back when it goes away. set() may be called again; what comes
// back is always the value from before the first call.
class scoped_tz_t {
 public:
  scoped_tz_t() = default;
  explicit scoped_tz_t(const char* tz) { set(tz); }
  ~scoped_tz_t();
  scoped_tz_t(const scoped_tz_t&) = delete;
  scoped_tz_t& operator=(const scoped_tz_t&) = delete;

  void set(const char* tz);

 private:
  bool saved_ = false;
  bool had_tz_ = false;
  std::string old_tz_;
};

}  // namespace test_support
