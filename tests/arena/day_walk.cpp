#include "tests/arena/day_walk.h"

#include <deque>
#include <map>
#include <memory>

#include "tests/arena/day_model.h"
#include "tests/arena/day_walk_arena.h"
#include "tests/arena/day_walk_steps.h"
#include "tests/support/local_time.h"

namespace arena_test {

namespace {

// The code and the model side by side from one start on a fresh file.
struct sides_t {
  sides_t(std::int64_t start, std::size_t from) : model(start), code(start), first_step(from) {}
  day_model_t model;
  day_walk_arena_t code;
  std::size_t first_step;
};

void add_difference(std::string& out, const std::string& what, std::uint64_t code,
                    std::uint64_t model) {
  if (code == model) return;
  if (!out.empty()) out += "; ";
  out += what + " code " + std::to_string(code) + " model " + std::to_string(model);
}

// The wins of one match, code against model.
std::string compare_wins(const std::map<std::uint32_t, bool>& code,
                         const std::map<std::uint32_t, bool>& model) {
  std::string out;
  std::map<std::uint32_t, std::pair<bool, bool>> both;
  for (const auto& c : code) both[c.first].first = c.second;
  for (const auto& m : model) both[m.first].second = m.second;
  for (const auto& b : both)
    add_difference(out, "won act" + std::to_string(b.first), b.second.first, b.second.second);
  return out;
}

// What the two show after a step: listed activities' kills and counts, and
// the resets.
std::string compare_state(sides_t& s) {
  std::string out;
  add_difference(out, "resets", s.code.resets(), s.model.resets());
  if (!s.model.has_list()) return out;
  for (std::uint32_t a : s.model.listed()) {
    for (const auto& p : model_players()) {
      const std::string of = " act" + std::to_string(a) + " " + p;
      add_difference(out, "kills" + of, s.code.kills(a, p), s.model.kills(a, p));
      add_difference(out, "count" + of, s.code.count(a, p), s.model.count(a, p));
    }
  }
  return out;
}

// Runs one step on both sides; returns what already differed in it.
std::string run_step(sides_t& s, const walk_step_t& step, std::int64_t& t) {
  switch (step.kind) {
    case walk_step_t::move:
      t = step.to;
      s.code.set_clock(t);
      return {};
    case walk_step_t::match: {
      bool answered = true;
      const auto code = s.code.match(step.player, step.kills, answered);
      if (!answered) return "the worker did not judge the match";
      const auto model = s.model.match(t, step.player, step.kills);
      // The main server grants every prize the code reports.
      for (const auto& won : code) {
        if (!won.second) continue;
        s.code.grant(won.first, step.player);
        s.model.grant(t, won.first, step.player);
      }
      return compare_wins(code, model);
    }
    case walk_step_t::grant:
      s.code.grant(step.activity, step.player, step.row_lost);
      s.model.grant(t, step.activity, step.player, step.row_lost);
      return {};
    case walk_step_t::list:
      s.code.list(step.activities);
      s.model.list(t, step.activities);
      return {};
    case walk_step_t::recount:
      s.code.recount();
      s.model.recount(t);
      return {};
    case walk_step_t::task:
      t = step.to;
      s.code.task(t);
      s.model.task(t);
      return {};
    case walk_step_t::restart:
      t = step.to;
      s.code.set_clock(t);
      s.code.restart(step.older_file, step.release_ms);
      s.model.restart(t, step.older_file);
      return {};
    case walk_step_t::hold:
      // Nothing the model sees: a kept write counts as a stored one.
      s.code.hold();
      return {};
    case walk_step_t::release:
      s.code.release(step.wait_stored);
      return {};
  }
  return {};
}

// The state the next step is drawn from, after step.
void follow(walk_state_t& state, const walk_step_t& step, std::int64_t t) {
  if (step.kind == walk_step_t::grant && (step.row_lost || state.held)) {
    state.after_prize_row = after_prize_row_steps;
  } else if (state.after_prize_row > 0) {
    --state.after_prize_row;
  }
  if (step.kind == walk_step_t::hold) state.held = state.kept_unsure = true;
  if (step.kind == walk_step_t::restart || (step.kind == walk_step_t::release && step.wait_stored))
    state.kept_unsure = false;
  if (step.kind == walk_step_t::list) state.listed = step.activities;
  if (step.kind == walk_step_t::list || step.kind == walk_step_t::recount) state.has_list = true;
  // A restart ends a hold.
  if (step.kind == walk_step_t::release || step.kind == walk_step_t::restart) state.held = false;
  if (step.kind == walk_step_t::restart) {
    state.has_list = false;
    state.listed.clear();
    if (step.older_file) state.older_file_next = false;
    state.started_on_2358 = t == last_2358(t);
  } else if (step.kind == walk_step_t::move || step.kind == walk_step_t::list ||
             step.kind == walk_step_t::recount) {
    // Only the move or the list right after such a start.
    state.started_on_2358 = false;
  }
}

}  // namespace

day_walk_result_t run_day_walk(std::uint64_t seed, std::size_t steps,
                               const day_walk_options_t& options) {
  test_support::scoped_tz_t zone(options.zone);
  walk_rng_t rng(seed);
  std::int64_t t = walk_start(rng);
  auto sides = std::make_unique<sides_t>(t, 1);
  // Every third seed's first restart is on a file of the older format.
  walk_state_t fresh_state;
  fresh_state.older_file_next = seed % 3 == 0;
  walk_state_t state = fresh_state;
  std::deque<std::string> recent;
  day_walk_result_t result;

  for (std::size_t n = 1; n <= steps; ++n) {
    const walk_step_t step = next_walk_step(rng, t, state);
    std::string differs = run_step(*sides, step, t);
    follow(state, step, t);
    const std::string after = compare_state(*sides);
    if (!after.empty()) differs += (differs.empty() ? "" : "; ") + after;
    // The model's day began at the 23:58 it reached; a later 23:58 seen
    // waits for a list.
    std::string day = "model's day from " + walk_time_text(sides->model.reached()).substr(0, 20);
    if (sides->model.seen() != sides->model.reached())
      day += ", seen " + walk_time_text(sides->model.seen()).substr(0, 20);
    const std::string line =
        "step " + std::to_string(n) + " " + step.text + " @ " + walk_time_text(t) + " [" + day + "]";
    result.steps = n;
    if (!differs.empty()) {
      std::string report = "seed " + std::to_string(seed) + " " + line + ": " + differs +
                           " (fresh file at step " + std::to_string(sides->first_step) + ")";
      for (const auto& r : recent) report += "\n  " + r;
      result.disagreements.push_back(report);
      if (!options.go_on) break;
      sides.reset();
      sides = std::make_unique<sides_t>(t, n + 1);
      state = fresh_state;
      recent.clear();
      continue;
    }
    recent.push_back(line);
    if (recent.size() > options.context) recent.pop_front();
  }
  return result;
}

}  // namespace arena_test
