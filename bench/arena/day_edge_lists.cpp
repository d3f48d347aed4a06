// L: the activity lists in the order the main server sends them. L1: after
// a night's downtime its first list is empty (it sends what it holds on
// connect, before its own fetch), a list without activity 1 comes 30 s
// later and the full one at 60 s. L2: activity 1 is missing from the list
// at the 23:58 reset and back in the next list, in the same process. L3:
// the first list is empty, the service is stopped and started again, and
// the full list comes at once.

#include <memory>
#include <string>
#include <vector>

#include "bench/arena/arena_copy.h"
#include "bench/arena/day_edge_samples.h"
#include "over_watch.pb.h"
#include "tests/support/temp_dir.h"

namespace bench_arena {

namespace {

// 30 faked seconds in 3 real ones; the morning's timers do not matter here.
constexpr int lists_speed = 10;

// Thursday 2026-12-17 at a local time, one fixed day of 86400 s after Wednesday's.
std::int64_t thursday(int hour, int minute, int second) {
  return wednesday(hour, minute, second) + day;
}

std::shared_ptr<arena::activilys> empty_list() { return std::make_shared<arena::activilys>(); }

// The sample list with one activity left out.
std::shared_ptr<arena::activilys> without(std::uint64_t left_out) {
  // Copies every entry of the sample list except the one whose id matches. An id that is absent
  // gives back the whole list.
  auto all = activities();
  auto out = std::make_shared<arena::activilys>();
  for (const auto& a : all->infos())
    if (a.id() != left_out) *out->add_infos() = a;
  return out;
}

// Local stamps of every reset line in the service's log folder so far, or "none". Lines not yet
// written out are not seen.
std::string reset_times(const faked_arena_t& svc) {
  std::vector<std::string> at;
  for (auto t : stamps_of(read_log_lines(svc.log_folder()), reset_line)) at.push_back(local_text(t));
  return at.empty() ? std::string("none") : join(at);
}

// No prize, and the match's 2 kills the whole stored progress.
finding_t::verdict_t fresh_day_verdict(const outcome_t& o, const stored_figures_t& stored) {
  // The 2 kills alone on disk show that Wednesday's 8 were cleared. A stored 10 or 8 means the old
  // day's figures survived.
  if (!o.judged) return finding_t::not_measured;
  return !o.reported && stored.kills == 2 ? finding_t::pass : finding_t::fail;
}

// Wednesday 20:00: the player's 8 kills (no prize), stored, then SIGTERM.
// Empty when done, else why not.
std::string evening_kills(faked_arena_t& svc, const std::string& library, const std::string& shim) {
  // At the real pace, so the evening match and its storing take real seconds.
  faked_clock_t evening(wednesday(20, 0, 0), 1);
  // mark_start is handed to start as a callback so the clock's origin is taken when the child is
  // launched, as now() and wait_until rely on it.
  if (!svc.start(with_shim(evening.env(library), shim), [&evening] { evening.mark_start(); }))
    return svc.error();
  const outcome_t a = svc.play(first_player, 8, false, daily_kills);
  if (!a.judged || a.reported) return "the evening's match: " + said(a);
  const stored_figures_t stored = wait_stored(svc, first_player, daily_kills, 8, -1);
  svc.stop();
  // Each later case assumes Wednesday's row holds exactly 8. Any other figure makes the case
  // unmeasurable rather than a failure.
  if (stored.kills != 8) return "Wednesday's kills on disk: " + std::to_string(stored.kills);
  return {};
}

std::string outcome_text(const outcome_t& o, const char* whose) {
  return o.reported ? std::string("won the 10-kill prize with ") + whose + " 8 kills" : said(o);
}

// Case L1, on a folder that already holds Wednesday's 8 kills. A restart on Thursday morning gets
// the lists in three stages: empty, without activity 1, then full.
finding_t lists_after_downtime(const std::string& library, const std::string& shim) {
  const std::string what =
      "L1 per_day kills: Wed 20:00 8 kills (no prize), SIGTERM; start Thu 10:00 (x" +
      std::to_string(lists_speed) +
      ", timer preload), the main server answers session_type with an empty list, sends a list "
      "of activity 2 alone at 10:00:30 and the full list at 10:01:00, then the configuration and "
      "logins; a 2-kill match";
  test_support::temp_dir_t dir("day_edge_l1");
  faked_arena_t svc(dir, library, all_day_config(), activities());
  if (const std::string failed = evening_kills(svc, library, shim); !failed.empty())
    return not_measured("L1", what, failed);

  faked_clock_t morning(thursday(10, 0, 0), lists_speed);
  // The reply to the service's announcement is the empty list, so the first list it holds has no
  // activity at all.
  svc.answer_announcement_with(empty_list());
  std::vector<std::string> sent;
  // The callback runs before the configuration is sent and paces the two later lists on the faked
  // clock. It returns an empty string when both were sent, else the reason. Each send is logged
  // with its faked time for the report.
  svc.before_configuration([&]() -> std::string {
    sent.push_back(clock_text(morning.now()) + " empty");
    // At x10, the 30 faked seconds to 10:00:30 take about 3 real seconds.
    if (!morning.wait_until(thursday(10, 0, 30))) return "interrupted";
    if (!svc.send_list(without(daily_kills))) return "cannot send the list of activity 2";
    sent.push_back(clock_text(morning.now()) + " {2}");
    if (!morning.wait_until(thursday(10, 1, 0))) return "interrupted";
    if (!svc.send_list(activities())) return "cannot send the full list";
    sent.push_back(clock_text(morning.now()) + " {1, 2}");
    return {};
  });
  if (!svc.start(with_shim(morning.env(library), shim), [&morning] { morning.mark_start(); }))
    return not_measured("L1", what, svc.error());
  // The faked time at which the 2-kill match begins, after every list has been sent.
  const std::int64_t judged_at = morning.now();
  const outcome_t c = svc.play(first_player, 2, false, daily_kills);
  // Waits for the kills to reach 2. If the old 8 were kept, the figures read after the 5 s limit
  // show what is actually on disk.
  const stored_figures_t stored = wait_stored(svc, first_player, daily_kills, 2, -1);
  svc.stop();

  finding_t f;
  f.name = "L1";
  f.what = what;
  f.expected =
      "no prize, the player's kills stored as 2: Wednesday's 8 go with the reset missed while "
      "down, whatever list comes first";
  f.happened = outcome_text(c, "Wednesday's") + "; kills on disk " + std::to_string(stored.kills) +
               " (lists: " + join(sent) + "; judged from " + clock_text(judged_at) +
               "; reset lines: " + reset_times(svc) + ")";
  f.verdict = fresh_day_verdict(c, stored);
  return f;
}

// Case L3: after Wednesday's 8 kills, one run is started and stopped having seen only an empty
// list. A second run then gets the full list at once, so any reset it owes must survive the
// empty-list start.
finding_t restart_after_empty_list(const std::string& library, const std::string& shim) {
  const std::string what =
      "L3 per_day kills: Wed 20:00 8 kills (no prize), SIGTERM; start Thu 10:00 (x1, timer "
      "preload), the main server answers session_type with an empty list, SIGTERM; start again "
      "at 10:01, the full list at once in reply to session_type; a 2-kill match";
  test_support::temp_dir_t dir("day_edge_l3");
  faked_arena_t svc(dir, library, all_day_config(), activities());
  if (const std::string failed = evening_kills(svc, library, shim); !failed.empty())
    return not_measured("L3", what, failed);
  {
    // The start returns once the empty list is taken.
    faked_clock_t morning(thursday(10, 0, 0), 1);
    svc.answer_announcement_with(empty_list());
    if (!svc.start(with_shim(morning.env(library), shim), [&morning] { morning.mark_start(); }))
      return not_measured("L3", what, svc.error());
    svc.stop();
  }
  faked_clock_t again(thursday(10, 1, 0), 1);
  // From here the reply to the announcement carries the full list, unlike the empty reply set for
  // the first morning run.
  svc.send_list_on_announcement(true);
  if (!svc.start(with_shim(again.env(library), shim), [&again] { again.mark_start(); }))
    return not_measured("L3", what, svc.error());
  const outcome_t c = svc.play(first_player, 2, false, daily_kills);
  const stored_figures_t stored = wait_stored(svc, first_player, daily_kills, 2, -1);
  svc.stop();

  finding_t f;
  f.name = "L3";
  f.what = what;
  f.expected =
      "no prize, the player's kills stored as 2: activity 1 still owes Wednesday's reset after "
      "the restart";
  f.happened = outcome_text(c, "Wednesday's") + "; kills on disk " + std::to_string(stored.kills) +
               " (reset lines: " + reset_times(svc) + ")";
  f.verdict = fresh_day_verdict(c, stored);
  return f;
}

// Case L2, in one process: activity 1 is left out of the list across the 23:58 reset and returns
// 40 s later. The later 2-kill match shows whether the reset reached it.
finding_t absent_at_reset(const std::string& library, const std::string& shim) {
  const std::string what =
      "L2 per_day kills: start Wed 23:57:30 (x1, timer preload), 8 kills; at 23:57:40 a list of "
      "activity 2 alone; the 23:58 reset; at 23:58:40 the full list again; a 2-kill match (same "
      "process)";
  // The reset's absolute time on Wednesday, taken from daily_reset_second.
  const std::int64_t reset_at = wednesday(0, 0, 0) + daily_reset_second;
  test_support::temp_dir_t dir("day_edge_l2");
  faked_arena_t svc(dir, library, all_day_config(), activities());
  // At the real pace: sped up, no timer of the service came in time.
  faked_clock_t clock(wednesday(23, 57, 30), 1);
  if (!svc.start(with_shim(clock.env(library), shim), [&clock] { clock.mark_start(); }))
    return not_measured("L2", what, svc.error());
  const outcome_t a = svc.play(first_player, 8, false, daily_kills);
  if (!a.judged || a.reported) return not_measured("L2", what, "the evening's match: " + said(a));
  const stored_figures_t evening = wait_stored(svc, first_player, daily_kills, 8, -1);
  if (!clock.wait_until(wednesday(23, 57, 40))) return not_measured("L2", what, "interrupted");
  const std::int64_t left_out_at = clock.now();
  // The list without activity 1 must be sent at least 5 s before the reset. A slow evening match
  // would otherwise put the reset before the removal and test nothing.
  if (left_out_at >= reset_at - 5)
    return not_measured("L2", what, "the evening's match ended only at " + clock_text(left_out_at));
  if (!svc.send_list(without(daily_kills)))
    return not_measured("L2", what, "cannot send the list of activity 2");
  // The reset must have run while activity 1 was out (the log is written
  // out every 10 s).
  if (!clock.wait_until(wednesday(23, 58, 40))) return not_measured("L2", what, "interrupted");
  bool reset_seen = false;
  // Any reset line at or after the reset time counts. A missing one makes the case unmeasured, not
  // failed.
  for (auto t : stamps_of(read_log_lines(svc.log_folder()), reset_line))
    reset_seen = reset_seen || t >= reset_at;
  if (!reset_seen)
    return not_measured("L2", what,
                        "no reset line by 23:58:40 (reset lines: " + reset_times(svc) + ")");
  const std::int64_t back_at = clock.now();
  if (!svc.send_list(activities())) return not_measured("L2", what, "cannot send the full list");
  const outcome_t c = svc.play(first_player, 2, false, daily_kills);
  const stored_figures_t stored = wait_stored(svc, first_player, daily_kills, 2, -1);
  svc.stop();

  finding_t f;
  f.name = "L2";
  f.what = what;
  f.expected =
      "no prize, the player's kills stored as 2: the 23:58 reset reaches activity 1 when it is "
      "back in a list";
  f.happened = outcome_text(c, "the evening's") + "; kills on disk " +
               std::to_string(stored.kills) + " (evening's kills on disk " +
               std::to_string(evening.kills) + "; list without 1 at " + clock_text(left_out_at) +
               ", full list at " + clock_text(back_at) + "; reset lines: " + reset_times(svc) + ")";
  f.verdict = fresh_day_verdict(c, stored);
  return f;
}

}  // namespace

// Runs L1, L2 and L3 in that order. It stops adding cases once interrupted is set, so it may
// return fewer than three findings.
std::vector<finding_t> run_lists(const std::string& library, const std::string& shim) {
  std::vector<finding_t> out;
  out.push_back(lists_after_downtime(library, shim));
  if (!interrupted) out.push_back(absent_at_reset(library, shim));
  if (!interrupted) out.push_back(restart_after_empty_list(library, shim));
  return out;
}

}  // namespace bench_arena
