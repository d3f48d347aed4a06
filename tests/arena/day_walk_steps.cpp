#include "tests/arena/day_walk_steps.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "tests/arena/day_model.h"
#include "tests/support/local_time.h"

namespace arena_test {

namespace {

// A number in [low, high].
std::int64_t pick(walk_rng_t& rng, std::int64_t low, std::int64_t high) {
  return std::uniform_int_distribution<std::int64_t>(low, high)(rng);
}

// "+1d 02:03:04" or "-00:00:30".
std::string span_text(std::int64_t by) {
  const char sign = by < 0 ? '-' : '+';
  long long s = by < 0 ? -by : by;
  char text[48];
  const long long days = s / model_day;
  s %= model_day;
  if (days > 0) {
    std::snprintf(text, sizeof text, "%c%lldd %02lld:%02lld:%02lld", sign, days, s / 3600,
                  s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%c%02lld:%02lld:%02lld", sign, s / 3600, s / 60 % 60,
                  s % 60);
  }
  return text;
}

// Times of day around the reset that the edge landings aim at.
struct time_of_day_t {
  int hour, minute, second;
};
constexpr time_of_day_t edge_times[] = {
    {23, 57, 30}, {23, 57, 59}, {23, 58, 0}, {23, 58, 0}, {23, 58, 1},
    {23, 58, 30}, {23, 59, 59}, {0, 0, 0},   {10, 0, 0},
};

// The time of day at on the date days on from t's (back when negative).
std::int64_t on_day(std::int64_t t, int days, const time_of_day_t& at) {
  std::tm tm = test_support::local_tm(t);
  tm.tm_mday += days;
  tm.tm_hour = at.hour;
  tm.tm_min = at.minute;
  tm.tm_sec = at.second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// The clock days on from t's date (back when negative), at a time of day
// near 23:58; on a Sunday when sunday is set.
std::int64_t edge_landing(walk_rng_t& rng, std::int64_t t, bool sunday) {
  int days = 0;
  if (sunday) {
    const int ahead = (7 - test_support::local_tm(t).tm_wday) % 7;
    days = pick(rng, 0, 1) == 0 ? ahead : ahead - 7;
  } else {
    constexpr int offsets[] = {-3, -2, -1, -1, -1, 0, 0, 0, 0, 1, 1, 1, 1, 2, 3};
    days = offsets[pick(rng, 0, std::size(offsets) - 1)];
  }
  return on_day(t, days, edge_times[pick(rng, 0, std::size(edge_times) - 1)]);
}

// A step of the clock by a span, forward or back.
std::int64_t clock_step(walk_rng_t& rng) {
  switch (pick(rng, 0, 9)) {
    case 0: return pick(rng, 1, 120);
    case 1: return pick(rng, 1, 59) * 60 + pick(rng, 0, 59);
    case 2: return pick(rng, 1, 12) * 3600 + pick(rng, 0, 3599);
    case 3: return pick(rng, 1, 3) * model_day + (pick(rng, 0, 1) ? 0 : pick(rng, 0, 3599));
    case 4: return -pick(rng, 1, 120);
    case 5: return -(pick(rng, 1, 59) * 60 + pick(rng, 0, 59));
    case 6: return -(pick(rng, 1, 12) * 3600 + pick(rng, 0, 3599));
    case 7: return -pick(rng, 1, model_day);
    case 8: return -model_day;
    default: return -(pick(rng, 1, 3) * model_day + (pick(rng, 0, 1) ? 0 : pick(rng, 0, 3599)));
  }
}

walk_step_t move_step(walk_rng_t& rng, std::int64_t t) {
  walk_step_t step;
  step.kind = walk_step_t::move;
  const std::int64_t how = pick(rng, 0, 99);
  if (how < 60) {
    step.to = t + clock_step(rng);
    step.text = "clock " + span_text(step.to - t);
  } else {
    step.to = edge_landing(rng, t, how >= 85);
    step.text = "clock to " + walk_time_text(step.to);
  }
  return step;
}

// Right after a start at 23:58:00, before the list: the clock set back by
// 8 minutes, or to noon a day or two before (a correction).
walk_step_t set_back_step(walk_rng_t& rng, std::int64_t t) {
  walk_step_t step;
  step.kind = walk_step_t::move;
  if (pick(rng, 0, 1) == 0) {
    step.to = t - 8 * 60;
    step.text = "clock " + span_text(step.to - t);
  } else {
    step.to = on_day(t, -static_cast<int>(pick(rng, 1, 2)), {12, 0, 0});
    step.text = "clock to " + walk_time_text(step.to);
  }
  return step;
}

walk_step_t restart_step(walk_rng_t& rng, std::int64_t t, const walk_state_t& state) {
  walk_step_t step;
  step.kind = walk_step_t::restart;
  step.to = t;
  step.text = "restart";
  // Half the starts come on the reset's own second, most on a day before:
  // a day or more before the latest 23:58 is a correction at the start.
  if (pick(rng, 0, 1) == 0) {
    constexpr int offsets[] = {-3, -2, -1, -1, 0, 1};
    step.to = on_day(t, offsets[pick(rng, 0, std::size(offsets) - 1)], {23, 58, 0});
    step.text += " at " + walk_time_text(step.to);
  }
  step.older_file = state.older_file_next || pick(rng, 0, 7) == 0;
  if (step.older_file) step.text += " (older file)";
  return step;
}

const std::string& any_player(walk_rng_t& rng) {
  const auto& players = model_players();
  return players[pick(rng, 0, players.size() - 1)];
}

}  // namespace

std::string walk_time_text(std::int64_t t) {
  const std::tm tm = test_support::local_tm(t);
  char text[40];
  std::strftime(text, sizeof text, "%a %Y-%m-%d %H:%M:%S", &tm);
  return text;
}

std::int64_t walk_start(walk_rng_t& rng) {
  return test_support::local_time(2024, 3, 11, 0, 0, 0) + pick(rng, 0, 7 * model_day - 1);
}

walk_step_t next_walk_step(walk_rng_t& rng, std::int64_t t, const walk_state_t& state) {
  if (state.started_on_2358 && pick(rng, 0, 9) < 4) return set_back_step(rng, t);
  const std::int64_t what = pick(rng, 0, 99);
  if (what < 34) return move_step(rng, t);
  walk_step_t step;
  if (what < 60) {
    step.kind = walk_step_t::match;
    step.player = any_player(rng);
    step.kills = pick(rng, 0, 11);
    step.text = "match " + step.player + " " + std::to_string(step.kills) + " kills";
  } else if (what < 64) {
    step.kind = walk_step_t::grant;
    step.player = any_player(rng);
    step.activity = model_activities()[pick(rng, 0, model_activities().size() - 1)].id;
    step.text = "grant act" + std::to_string(step.activity) + " " + step.player;
  } else if (what < 73) {
    step.kind = walk_step_t::list;
    for (const auto& a : model_activities())
      if (pick(rng, 0, 9) < 6) step.activities.push_back(a.id);
    std::shuffle(step.activities.begin(), step.activities.end(), rng);
    step.text = "list [";
    for (std::size_t i = 0; i < step.activities.size(); ++i)
      step.text += (i ? "," : "") + std::to_string(step.activities[i]);
    step.text += "]";
  } else if (what < 78) {
    step.kind = walk_step_t::recount;
    step.text = "recount";
  } else if (what < 94) {
    step.kind = walk_step_t::task;
    step.to = next_2358(t);
    step.text = "23:58 task";
  } else {
    return restart_step(rng, t, state);
  }
  return step;
}

}  // namespace arena_test
