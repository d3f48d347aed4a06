#pragma once

// The lines arena_bench prints for a run of hold_e2e: the longest delays
// while another program holds the database beside those at other times,
// and whether every match and prize reached the file afterwards.

#include <chrono>

#include "bench/arena/hold_e2e.h"

namespace bench_arena {

// Longest delay during the hold at most this many times the one without.
constexpr double hold_aim_ratio = 2.0;

// True when the run went through, the aim was met and every row is stored.
bool print_hold(const hold_result_t& r, std::chrono::seconds hold);

}  // namespace bench_arena
