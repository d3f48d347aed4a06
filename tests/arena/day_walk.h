#pragma once

// A seeded random walk that drives arena's real user state (on a SQLite file
// in a temp folder) and the day model through the same steps, and reports
// every step after which they disagree on a listed activity's kills or prize
// count, or on the number of day resets. No test framework: a benchmark
// links it too.
//
//   auto result = arena_test::run_day_walk(7, 500);
//   for (const auto& d : result.disagreements) std::puts(d.c_str());

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace arena_test {

struct day_walk_options_t {
  // Steps shown before a disagreeing one.
  std::size_t context = 10;
  // After a step that disagrees the walk goes on from a fresh file and a
  // fresh model (the two no longer start alike); false: it ends there.
  bool go_on = true;
  // The local time zone of the walk (no summer time, so 23:58 comes once a day).
  const char* zone = "Asia/Shanghai";
};

struct day_walk_result_t {
  std::size_t steps = 0;
  // One per disagreeing step: a line naming the seed, the step and what
  // differed, then a line per step before it.
  std::vector<std::string> disagreements;
};

day_walk_result_t run_day_walk(std::uint64_t seed, std::size_t steps,
                               const day_walk_options_t& options = {});

}  // namespace arena_test
