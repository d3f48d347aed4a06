/*
 * Prints the report of a hold run from a hold_result_t and decides whether it passed. A run with
 * an error prints only that error and fails. Otherwise the lines give the lock's timing, then each
 * longest delay in the window beside the same figure at other times. They go on to the split at
 * the commit, when the rows due at the commit reached the file, and the service log's counts with
 * samples, and they end with the row counts against what was sent. The run passes only when both
 * aims hold, both tables hold exactly the rows sent or granted, and r.ok is set.
 */
#include "bench/arena/hold_report.h"

#include <cstdio>
#include <string>

namespace bench_arena {

namespace {

// Longest during beside longest without; the ratio, or "-" with nothing to
// divide by.
std::string beside(const longest_t& during, const longest_t& without) {
  // snprintf cuts the text to fit the buffer rather than writing past it.
  char text[160];
  // With no time outside the window to divide by, "-" replaces the ratio; e.g. 0.30 s during
  // against 0.10 s without prints 3.0x.
  if (without.seconds > 0)
    std::snprintf(text, sizeof text, "%s (without hold %s, ratio %.1fx)", figure(during).c_str(),
                  figure(without).c_str(), during.seconds / without.seconds);
  else
    std::snprintf(text, sizeof text, "%s (without hold %s, ratio -)", figure(during).c_str(),
                  figure(without).c_str());
  return text;
}

bool within_aim(const longest_t& during, const longest_t& without) {
  // Any unanswered probe in the window fails the aim whatever its seconds; otherwise with the
  // ratio at 2, 0.18 s against 0.10 s passes and 0.21 s fails, and a zero figure without lets only
  // zero pass.
  return during.pending == 0 && during.seconds <= hold_aim_ratio * without.seconds;
}

}  // namespace

bool print_hold(const hold_result_t& r, std::chrono::seconds hold) {
  // The hold length serves only as a label on each line.
  const long long seconds = static_cast<long long>(hold.count());
  if (!r.error.empty()) {
    std::printf("hold %lld s: run failed: %s\n", seconds, r.error.c_str());
    return false;
  }
  const delays_t& d = r.delays;
  // The window starts when the lock is taken, so its length less the hold is the time it ran on
  // after the commit.
  std::printf(
      "hold %lld s: BEGIN IMMEDIATE on config/arena.db taken after %.3f s, committed"
      " %.2f s later; window from the lock until %.2f s after the commit; %zu matches"
      " and %zu queries in it, %zu and %zu at other times\n",
      seconds, r.begin_wait_seconds, r.hold_seconds, d.window_seconds - r.hold_seconds,
      d.matches_during.probes, d.queries_during.probes, d.matches_outside.probes,
      d.queries_outside.probes);
  // Both matches and queries must meet the aim.
  const bool aim = within_aim(d.matches_during, d.matches_outside) &&
                   within_aim(d.queries_during, d.queries_outside);
  std::printf(
      "hold %lld s: longest match delay %s; longest query round trip %s; aim <= %.0fx"
      " -> %s\n",
      seconds, beside(d.matches_during, d.matches_outside).c_str(),
      beside(d.queries_during, d.queries_outside).c_str(), hold_aim_ratio, verdict(aim));
  std::printf(
      "hold %lld s: in flight while locked: longest match delay %s, query round trip"
      " %s; after the commit, while the kept writes are stored: %s and %s\n",
      seconds, figure(r.matches_while_locked).c_str(), figure(r.queries_while_locked).c_str(),
      figure(r.matches_after_commit).c_str(), figure(r.queries_after_commit).c_str());
  // A negative time means the rows were not all stored within the wait.
  if (r.stored_after_commit_seconds >= 0)
    std::printf(
        "hold %lld s: the %lld matches recorded before the commit were in the file"
        " %.3f s after it\n",
        seconds, r.rows_due_at_commit, r.stored_after_commit_seconds);
  else
    std::printf(
        "hold %lld s: the %lld matches recorded before the commit were NOT all in the"
        " file within 10 s of it\n",
        seconds, r.rows_due_at_commit);
  std::printf(
      "hold %lld s: service log: %zu writes kept, %zu \"kept writes stored\" line(s)"
      " for %lld rows, %zu other error lines\n",
      seconds, r.kept_lines, r.stored_lines, r.stored_rows, r.lost_lines);
  // Samples are printed byte for byte, as the service logged them.
  for (const auto& line : r.lost_samples) std::printf("  %s\n", line.c_str());

  // Exact equality, so -1 (file unreadable), missing rows and extra rows all fail.
  const bool matches_stored = r.match_rows == static_cast<long long>(r.matches_sent);
  const bool prizes_stored = r.prize_rows == static_cast<long long>(r.prizes_granted);
  std::printf(
      "after the hold: %lld match rows (singledata) for %zu matches sent, %lld prize"
      " rows (prizelog) for %zu prizes granted -> %s\n",
      r.match_rows, r.matches_sent, r.prize_rows, r.prizes_granted,
      verdict(matches_stored && prizes_stored));
  // Unanswered probes fail the run even when the delays and rows pass.
  if (!r.ok) std::printf("hold %lld s: some matches or queries got no answer\n", seconds);
  return aim && matches_stored && prizes_stored && r.ok;
}

}  // namespace bench_arena
