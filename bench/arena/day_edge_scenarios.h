#pragma once

// The day's boundary as an operator meets it, each case a run (or two) of
// the arena executable on a faked clock. Sample activities: 1 = per_day
// kills, target 10, 3 prizes a day; 2 = per_week wins, target 5, 5 prizes a
// week. Wednesday is 2026-12-16, in the service's zone (Asia/Shanghai).

#include <string>
#include <vector>

namespace bench_arena {

struct finding_t {
  enum verdict_t { pass, fail, not_measured };
  std::string name;      // "A1"
  std::string what;      // the case
  std::string expected;  // the outcome the rules ask for
  std::string happened;  // what the run showed
  verdict_t verdict = not_measured;
};

// A: stopped in the evening before 23:58, started the next morning (and a
// start between 23:58 and midnight); the first line also says whether the
// service saw the faked date.
std::vector<finding_t> run_missed_resets(const std::string& library);

// B: a day's (or a week's) prizes just before 23:58, the main server's link
// dropped at 23:58:30 (the list comes again: a recount), the first win
// after midnight in the same process; each also without the drop.
std::vector<finding_t> run_recounts(const std::string& library);

// C: several faked days at a speed-up: the reset at 23:58, the rankings at
// 23:55, the weekly reset on Sunday and each line in its own day's file.
std::vector<finding_t> run_schedule(const std::string& library);

// S: stopped Wednesday evening with 8 kills, the file then also holding
// many statistics rows of old activities; started Thursday morning with the
// main server sending the activity list at once in reply to the
// announcement; a 2-kill match. Several starts at each number of rows.
// shim: the timer preload (timer_shim_library), or empty.
std::vector<finding_t> run_busy_start(const std::string& library, const std::string& shim);

// W: started Wednesday 20:00 with 8 kills, the wall clock stepped to
// 23:59:30 while the service runs, a 2-kill match at 00:00:45; also when
// the reset's lines came and which lines landed in the old day's log file.
std::vector<finding_t> run_clock_step(const std::string& library, const std::string& shim);

// L: the activity lists in the main server's order. L1: stopped Wednesday
// evening with 8 kills, started Thursday morning with an empty list in
// reply to the announcement, one without activity 1 30 s later and the
// full one at 60 s; a 2-kill match. L2: activity 1 missing from the list at
// the 23:58 reset and back in the next list; a 2-kill match. L3: as L1, but
// stopped after the empty list and started again with the full list at
// once; a 2-kill match.
std::vector<finding_t> run_lists(const std::string& library, const std::string& shim);

// R: Wednesday 23:57:45 8 kills, the 23:58 reset, 2 kills, stopped; started
// again on a clock set back to 23:57:30; past 23:58 an 8-kill match.
std::vector<finding_t> run_restart(const std::string& library, const std::string& shim);

}  // namespace bench_arena
