#pragma once

// Another program on the service's database about 57% of the time, from a
// thread and a connection of the bench's own: write holds (BEGIN IMMEDIATE,
// as a database browser's unsaved edit) of 0.05-8 s with two of 20 s, and
// read holds (a backup's copy: a read transaction kept open) of 0.2-2 s,
// one after another with random gaps, from a seeded plan.
//
//   churn::holds_t holds(file, start, end, seed, true);
//   ...
//   holds.stop();                  // rolls back a hold under way
//   auto s = holds.summary();

#include <chrono>
#include <memory>
#include <string>

#include "bench/arena/churn_records.h"

namespace bench_arena::churn {

constexpr double long_write_hold_seconds = 20;

struct holds_summary_t {
  int writes = 0;
  int long_writes = 0;
  double write_seconds = 0;
  int reads = 0;
  double read_seconds = 0;
  // Holds whose BEGIN (or first read) did not get the file within 2 s.
  int refused = 0;
  std::string first_error;
  // From start to the last release (or the end).
  double span_seconds = 0;
};

class holds_t {
 public:
  // Holds between start and end; the two 20 s ones only when the span has
  // room for them (`long_ones`).
  holds_t(std::string path, time_point_t start, time_point_t end, unsigned seed, bool long_ones);
  ~holds_t();
  holds_t(const holds_t&) = delete;
  holds_t& operator=(const holds_t&) = delete;

  void stop();
  // Read after stop().
  holds_summary_t summary() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace bench_arena::churn
