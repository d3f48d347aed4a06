#pragma once

// M: the day walk (tests/arena/day_walk.h) over a few seeds: arena's user
// state in process, on a SQLite file, held to the day model step by step.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench_arena {

// Prints per seed the steps, the time they took and the disagreements (the
// first lines of the first few), then one summary line, a FAIL when any
// step disagreed.
void run_model(const std::vector<std::uint64_t>& seeds, std::size_t steps);

// "1,2,7" -> {1, 2, 7}; what is not a number is passed over.
std::vector<std::uint64_t> model_seeds_of(const char* text);

}  // namespace bench_arena
