// W: the wall clock stepped forward past 23:58 while the service runs (a
// time sync after boot, a resumed VM), through libfaketime's timestamp
// file; the steady clock stays real.

#include <string>
#include <thread>
#include <vector>

#include "bench/arena/arena_copy.h"
#include "bench/arena/day_edge_samples.h"
#include "tests/support/local_time.h"
#include "tests/support/temp_dir.h"

namespace bench_arena {

namespace {

// The daily schedules look at the wall clock at least once a minute.
constexpr std::int64_t reset_wait_limit = 60;

}  // namespace

// Runs case W1 in a single service process. A clock starting at Wednesday 20:00 sees two evening
// matches of 5 and 3 kills, then the wall clock is stepped to 23:59:30, and a 2-kill match is
// played at Thursday 00:00:45. It returns one finding, or one not-measured finding at the first
// setup step that fails.
std::vector<finding_t> run_clock_step(const std::string& library, const std::string& shim) {
  const std::int64_t started = wednesday(20, 0, 0);
  const std::int64_t stepped = wednesday(23, 59, 30);
  // Thursday 00:00:45 is 75 seconds after the step, because after the step the file-offset clock
  // runs at the real pace. Ended allows five more seconds before the stop.
  const std::int64_t judged = wednesday(0, 0, 45) + day;
  const std::int64_t ended = wednesday(0, 0, 50) + day;
  const std::string what =
      std::string("W1 per_day kills: start Wed 20:00 (libfaketime timestamp file, steady clock "
                  "real, ") +
      (shim.empty() ? "no timer preload" : "timer preload") +
      "), 8 kills; the wall clock stepped to 23:59:30 while it runs; a 2-kill match at Thu "
      "00:00:45, stopped at 00:00:50";
  test_support::temp_dir_t dir("day_edge_w");
  faked_arena_t svc(dir, library, all_day_config(), activities());
  stepped_clock_t clock(dir.file("faketime.rc"), started);
  // The child gets the timestamp-file environment, with the timer preload placed before
  // libfaketime when shim is not empty.
  if (!svc.start(clock.env(library, shim))) return {not_measured("W1", what, svc.error())};
  const outcome_t a = svc.play(first_player, 5, false, daily_kills);
  const outcome_t b = svc.play(first_player, 3, false, daily_kills);
  if (!a.judged || !b.judged || a.reported || b.reported)
    return {not_measured("W1", what, "the evening's matches: " + said(a) + ", " + said(b))};
  // The 8 kills are waited onto disk before the step, so the row the reset must clear is already
  // stored. Its figures appear only in the report text.
  const stored_figures_t stored = wait_stored(svc, first_player, daily_kills, 8, -1);
  const std::int64_t before_step = clock.now();
  // Only the offset file changes here, and the running child picks it up at its next clock read.
  if (!clock.step_to(stepped)) return {not_measured("W1", what, "cannot write the clock's file")};
  if (!clock.wait_until(judged)) return {not_measured("W1", what, "interrupted")};
  const outcome_t c = svc.play(first_player, 2, false, daily_kills);
  clock.wait_until(ended);
  // The stop writes the log out.
  svc.stop();
  const auto lines = read_log_lines(svc.log_folder());

  // Reset lines stamped before the step are passed over, so only a reset that comes after the jump
  // counts.
  std::int64_t first_reset = -1;
  for (auto t : stamps_of(lines, reset_line))
    if (t >= stepped && first_reset < 0) first_reset = t;
  const int old_day = local_ymd(started), new_day = local_ymd(judged);
  // A line is misplaced when its own stamp falls on Thursday but it sits in Wednesday's file, e.g.
  // a 00:00:10 line in arena-20261216.log. new_day_lines counts every Thursday-stamped line, for
  // the ratio in the report.
  std::size_t misplaced = 0, new_day_lines = 0;
  std::int64_t first_misplaced = -1, last_misplaced = -1;
  for (const auto& l : lines) {
    if (local_ymd(l.at) != new_day) continue;
    ++new_day_lines;
    if (l.file_ymd != old_day) continue;
    ++misplaced;
    if (first_misplaced < 0) first_misplaced = l.at;
    last_misplaced = l.at;
  }

  finding_t f;
  f.name = "W1";
  f.what = what;
  f.expected = "no prize; the reset's lines within " + std::to_string(reset_wait_limit) +
               " s of the step; no line dated " + std::to_string(new_day) + " in arena-" +
               std::to_string(old_day) + ".log";
  f.happened = (c.reported ? "won the 10-kill prize with the evening's 8 kills" : said(c)) +
               "; reset lines: " +
               (first_reset < 0 ? "none in the " + std::to_string(ended - stepped) +
                                      " s after the step"
                                : "+" + std::to_string(first_reset - stepped) +
                                      " s after the step (" + clock_text(first_reset) + ")") +
               "; " + std::to_string(misplaced) + " of " + std::to_string(new_day_lines) +
               " lines dated " + std::to_string(new_day) + " in arena-" +
               std::to_string(old_day) + ".log" +
               (misplaced ? " (" + clock_text(first_misplaced) + " to " +
                                clock_text(last_misplaced) + ")"
                          : std::string()) +
               "; files: " + join(log_file_names(svc.log_folder())) + " (stepped at " +
               clock_text(before_step) + "; Wednesday's row on disk: kills " +
               std::to_string(stored.kills) + ")";
  // Passing needs all three conditions: no prize for the 2-kill match (8 + 2 would reach the
  // target of 10 without the reset), a reset line at most 60 s after the step, and no misplaced
  // line. An unanswered match is not measured.
  const bool reset_in_time = first_reset >= 0 && first_reset - stepped <= reset_wait_limit;
  f.verdict = !c.judged ? finding_t::not_measured
              : !c.reported && reset_in_time && misplaced == 0 ? finding_t::pass
                                                                : finding_t::fail;
  return {f};
}

}  // namespace bench_arena
