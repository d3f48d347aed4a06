#pragma once

// What the day-edge cases share: the sample activities, the texts they look
// for and the verdicts.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/arena/day_edge_arena.h"
#include "bench/arena/day_edge_clock.h"
#include "bench/arena/day_edge_scenarios.h"

namespace arena {
class activilys;
}

namespace bench_arena {

constexpr std::uint64_t daily_kills = 1;
constexpr std::uint64_t weekly_wins = 2;
constexpr std::uint32_t kill_target = 10;
constexpr std::uint32_t prizes_a_day = 3;
constexpr std::uint32_t win_target = 5;
constexpr std::uint32_t prizes_a_week = 5;
constexpr std::int64_t day = 86400;

extern const char* const quota_text;
extern const char* const target_text;
extern const char* const reset_line;

// Wednesday 2026-12-16 at a local time.
std::int64_t wednesday(int hour, int minute, int second);

// 1 = per_day kills, target 10, 3 prizes a day; 2 = per_week wins, target 5,
// 5 prizes a week.
std::shared_ptr<arena::activilys> activities();

// An outcome in words: "won the prize", "target not reached", ...
std::string said(const outcome_t& o);
finding_t not_measured(std::string name, std::string what, std::string why);
std::string join(const std::vector<std::string>& items);
// A case that wants no prize: passed when the match was judged and no
// prize asked for.
finding_t::verdict_t no_prize_verdict(const outcome_t& o);
// Stamps of a log line's appearances.
std::vector<std::int64_t> stamps_of(const std::vector<log_line_t>& lines, const std::string& text);
// A child's environment with the timer preload (empty: none) before
// libfaketime.
std::vector<std::string> with_shim(std::vector<std::string> env, const std::string& shim);
// Waits until the figures are on disk (a stop loses nothing then); -1: any.
stored_figures_t wait_stored(const faked_arena_t& svc, const player_t& p, std::uint64_t activity,
                             long long kills, long long wins);

}  // namespace bench_arena
