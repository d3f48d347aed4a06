/*
 * A gtest fixture that sets TZ for one test and restores it in TearDown; local turns calendar
 * fields into a time_t in the zone then in force.
 */
#pragma once

// Fixes the process's local time zone for one test and puts the old one
// back afterwards.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace logger_test {

class local_zone : public ::testing::Test {
 protected:
  void use_zone(const char* tz) {
    // Only the first call saves, so several calls in one test still restore the zone the test
    // began with.
    if (!saved_) {
      const char* old = std::getenv("TZ");
      had_tz_ = old != nullptr;
      old_tz_ = old ? old : "";
      saved_ = true;
    }
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  void TearDown() override {
    if (!saved_) return;
    if (had_tz_) {
      ::setenv("TZ", old_tz_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  static std::time_t local(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime decide whether daylight saving applies.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
  }

 private:
  bool saved_ = false;
  bool had_tz_ = false;
  std::string old_tz_;
};

}  // namespace logger_test
