#pragma once

// The random steps of the day walk: clock moves (a good share landing just
// before, at and after 23:58 and on Sundays), matches, grants, activity
// lists, recounts, the 23:58 task and restarts (some on 23:58:00 of a day
// before or after, some on a file of the older format); prizes whose rows
// are lost, and spans in which another program holds the file, so that
// prize rows come late. After such a prize, restarts and resets come often.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace arena_test {

struct walk_step_t {
  enum kind_t { move, match, grant, list, recount, task, restart, hold, release };
  kind_t kind = move;
  std::int64_t to = 0;  // move, task, restart: the new clock
  bool older_file = false;  // restart: on a file without arena's day table
  int release_ms = 0;       // restart while held: the hold ends this far into the stop
  bool row_lost = false;    // grant: the file refuses the prize's row for good
  bool wait_stored = false;  // release: the kept writes are stored before the next step
  std::string player;   // match, grant
  std::uint32_t kills = 0;
  std::uint32_t activity = 0;              // grant
  std::vector<std::uint32_t> activities;  // list, in the message's order
  std::string text;                       // how the step reads in a report
};

using walk_rng_t = std::mt19937_64;

// Steps after a lost or kept prize row that favour its day, then (the last
// of them) a restart.
constexpr int after_prize_row_steps = 24;
constexpr int restart_soon_steps = 10;

// What the next step depends on beyond the clock.
struct walk_state_t {
  // The next restart reads the file as an older arena left it.
  bool older_file_next = false;
  // The last start was at 23:58:00 and no list came since: the clock is
  // often set back then, before the list.
  bool started_on_2358 = false;
  // Another program holds the file.
  bool held = false;
  // Writes kept during a hold may not be stored yet: only a restart, or a
  // step that waits for them, makes sure they are.
  bool kept_unsure = false;
  // A list (or a recount) came since the last start, and what it listed.
  bool has_list = false;
  std::vector<std::uint32_t> listed;
  // Steps left in which restarts and resets come often: a prize's row was
  // lost, or kept while the file was held.
  int after_prize_row = 0;
};

// A start somewhere in the week of 2024-03-11, local time.
std::int64_t walk_start(walk_rng_t& rng);
// The next step from the clock t.
walk_step_t next_walk_step(walk_rng_t& rng, std::int64_t t, const walk_state_t& state);

// "Wed 2024-03-13 23:58:00", local time.
std::string walk_time_text(std::int64_t t);

}  // namespace arena_test
