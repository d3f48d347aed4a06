// R: a restart on a clock set back less than a day, as a time correction at
// boot does: the day's 23:58 reset has run, the service is stopped and
// started again before 23:58, and the clock reaches 23:58 once more.

#include <string>
#include <vector>

#include "bench/arena/arena_copy.h"
#include "bench/arena/day_edge_samples.h"
#include "tests/support/temp_dir.h"

namespace bench_arena {

// Case R1: a first run from 23:57:45 takes 8 kills before the reset and 2 after it, leaving 2
// stored. A second run on the same folder, with its clock set back to 23:57:30, plays 8 kills at
// 23:58:02. That match reaches 10 only if the second pass through 23:58 does not reset again.
std::vector<finding_t> run_restart(const std::string& library, const std::string& shim) {
  const std::string what =
      "R1 per_day kills: start Wed 23:57:45 (x1, timer preload), 8 kills, the 23:58 reset, 2 "
      "kills at 23:58:02, SIGTERM; start again on a clock set back to 23:57:30; an 8-kill match "
      "at 23:58:02";
  const std::int64_t reset_at = wednesday(0, 0, 0) + daily_reset_second;
  // Two seconds past the reset, so the later matches fall after it: 23:58:02 when the reset is at
  // 23:58.
  const std::int64_t after_reset = reset_at + 2;
  test_support::temp_dir_t dir("day_edge_r1");
  faked_arena_t svc(dir, library, all_day_config(), activities());
  {
    faked_clock_t first(wednesday(23, 57, 45), 1);
    if (!svc.start(with_shim(first.env(library), shim), [&first] { first.mark_start(); }))
      return {not_measured("R1", what, svc.error())};
    const outcome_t a = svc.play(first_player, 8, false, daily_kills);
    if (!a.judged || a.reported) return {not_measured("R1", what, "the 8-kill match: " + said(a))};
    // The 8 kills must be in before the reset so that it clears them. At x1 from 23:57:45 the
    // match has 15 seconds.
    if (first.now() >= reset_at)
      return {not_measured("R1", what, "the 8-kill match ended only at " + clock_text(first.now()))};
    if (!first.wait_until(after_reset)) return {not_measured("R1", what, "interrupted")};
    const outcome_t b = svc.play(first_player, 2, false, daily_kills);
    if (!b.judged || b.reported) return {not_measured("R1", what, "the 2-kill match: " + said(b))};
    // Stored kills of 2 show that the reset cleared the 8 and kept the later 2. Any other figure
    // leaves the second run's premise unmet.
    const stored_figures_t stored = wait_stored(svc, first_player, daily_kills, 2, -1);
    svc.stop();
    if (stored.kills != 2)
      return {not_measured("R1", what,
                           "kills on disk after the reset and 2 kills: " +
                               std::to_string(stored.kills))};
  }

  // The restart's clock reads 23:57:30, behind the first run's last reading past 23:58:02, so the
  // same date's reset time comes round again.
  faked_clock_t again(wednesday(23, 57, 30), 1);
  if (!svc.start(with_shim(again.env(library), shim), [&again] { again.mark_start(); }))
    return {not_measured("R1", what, svc.error())};
  // Waits past the reset time a second time before the 8-kill match.
  if (!again.wait_until(after_reset)) return {not_measured("R1", what, "interrupted")};
  const outcome_t c = svc.play(first_player, 8, false, daily_kills);
  // The grant clears the figures that won it.
  const stored_figures_t stored = c.granted
                                      ? wait_stored(svc, first_player, daily_kills, 0, -1)
                                      : stored_figures(svc.database(), first_player.name, daily_kills);
  // The stop writes the log out.
  svc.stop();
  // Holds the reset stamps of both runs, since they share the log folder. One line means the
  // second pass through 23:58 ran no reset.
  std::vector<std::string> at;
  for (auto t : stamps_of(read_log_lines(svc.log_folder()), reset_line)) at.push_back(clock_text(t));

  finding_t f;
  f.name = "R1";
  f.what = what;
  f.expected =
      "the prize (2 + 8 = 10 kills; kills on disk 0 after the grant) and one reset line: "
      "Wednesday's reset stays over when the clock is set back less than a day";
  f.happened = (c.reported ? std::string("won the prize") : said(c)) + "; reset lines " +
               std::to_string(at.size()) + (at.empty() ? "" : " (" + join(at) + ")") +
               "; kills on disk " + std::to_string(stored.kills);
  // Pass needs a reported prize and exactly one reset line. A match with no answer is not
  // measured.
  f.verdict = !c.judged                          ? finding_t::not_measured
              : c.reported && at.size() == 1     ? finding_t::pass
                                                 : finding_t::fail;
  return {f};
}

}  // namespace bench_arena
