#pragma once

// Another program holding the service's database, end to end: a copy of
// the arena executable on a fresh database, a stand-in main server that
// grants every prize and asks the activity-list query every 100 ms, one
// terminal reporting a match every 0.5 s (each wins a prize); in the middle
// of the run a connection of the benchmark's own holds BEGIN IMMEDIATE on
// config/arena.db for a while, then commits. A query counts until its
// answer reaches the stand-in, a match until its record does.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "bench/arena/probe_log.h"

namespace bench_arena {

struct hold_result_t {
  bool ok = false;
  std::string error;
  // Lock taken to commit done; how long the begin waited for the service.
  double hold_seconds = 0;
  double begin_wait_seconds = 0;
  // From the lock taken until the kept writes had their time to be stored
  // (and the service answered again as soon as asked), and at other times.
  delays_t delays;
  // That window split at the commit: while the lock is held, and after.
  longest_t matches_while_locked;
  longest_t queries_while_locked;
  longest_t matches_after_commit;
  longest_t queries_after_commit;
  // Matches whose record arrived before the commit: rows the file holds
  // once the kept writes are stored, and how soon after the commit it did
  // (-1: not within the wait).
  long long rows_due_at_commit = 0;
  double stored_after_commit_seconds = -1;
  // Warm-up matches included.
  std::size_t matches_sent = 0;
  std::size_t prizes_granted = 0;
  // Rows in the file at the end (-1: unreadable).
  long long match_rows = -1;
  long long prize_rows = -1;
  // The service's log: writes it kept, lines "kept writes stored: rows[N]"
  // and their N summed, its other error lines.
  std::size_t kept_lines = 0;
  std::size_t stored_lines = 0;
  long long stored_rows = 0;
  std::size_t lost_lines = 0;
  // The first few of those, as they stand in the log (GBK).
  std::vector<std::string> lost_samples;
};

hold_result_t run_hold(std::chrono::seconds hold);

}  // namespace bench_arena
