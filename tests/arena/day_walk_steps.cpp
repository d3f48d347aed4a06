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

// A restart at to, named in the step's text when named; on a file of the
// older format one time in eight.
walk_step_t restart_to(walk_rng_t& rng, std::int64_t to, bool named, const walk_state_t& state) {
  walk_step_t step;
  step.kind = walk_step_t::restart;
  step.to = to;
  step.text = "restart";
  if (named) step.text += " at " + walk_time_text(to);
  step.older_file = state.older_file_next || pick(rng, 0, 7) == 0;
  if (step.older_file) step.text += " (older file)";
  return step;
}

walk_step_t restart_step(walk_rng_t& rng, std::int64_t t, const walk_state_t& state) {
  // Half the starts come on the reset's own second, most on a day before:
  // a day or more before the latest 23:58 is a correction at the start.
  if (pick(rng, 0, 1) == 0) {
    constexpr int offsets[] = {-3, -2, -1, -1, 0, 1};
    const std::int64_t to = on_day(t, offsets[pick(rng, 0, std::size(offsets) - 1)], {23, 58, 0});
    return restart_to(rng, to, true, state);
  }
  return restart_to(rng, t, false, state);
}

// The first time of day at after t: today's when still ahead, else
// tomorrow's.
std::int64_t next_at(std::int64_t t, const time_of_day_t& at) {
  const std::int64_t today = on_day(t, 0, at);
  return today > t ? today : on_day(t, 1, at);
}

// A business day going on: the clock forward by a little, or to the next
// 23:58 (just before, on or after it), never back.
walk_step_t calm_move_step(walk_rng_t& rng, std::int64_t t) {
  walk_step_t step;
  step.kind = walk_step_t::move;
  const std::int64_t how = pick(rng, 0, 9);
  if (how < 6) {
    step.to = t + (how < 2   ? pick(rng, 1, 120)
                   : how < 5 ? pick(rng, 1, 59) * 60 + pick(rng, 0, 59)
                             : pick(rng, 1, 5) * 3600 + pick(rng, 0, 3599));
    step.text = "clock " + span_text(step.to - t);
  } else {
    constexpr time_of_day_t ahead[] = {{23, 57, 30}, {23, 58, 0}, {23, 58, 1}, {0, 0, 0}, {10, 0, 0}};
    step.to = next_at(t, ahead[pick(rng, 0, std::size(ahead) - 1)]);
    step.text = "clock to " + walk_time_text(step.to);
  }
  return step;
}

// A restart in such a day: at once (the same day), a few hours on, or the
// next morning or 23:58.
walk_step_t calm_restart_step(walk_rng_t& rng, std::int64_t t, const walk_state_t& state) {
  const std::int64_t when = pick(rng, 0, 9);
  if (when < 5) return restart_to(rng, t, false, state);
  const std::int64_t to = when < 7   ? t + pick(rng, 1, 6) * 3600
                          : when < 9 ? next_at(t, {10, 0, 0})
                                     : next_at(t, {23, 58, 0});
  return restart_to(rng, to, true, state);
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

namespace {

walk_step_t list_step(walk_rng_t& rng, int in_ten) {
  walk_step_t step;
  step.kind = walk_step_t::list;
  for (const auto& a : model_activities())
    if (pick(rng, 0, 9) < in_ten) step.activities.push_back(a.id);
  std::shuffle(step.activities.begin(), step.activities.end(), rng);
  step.text = "list [";
  for (std::size_t i = 0; i < step.activities.size(); ++i)
    step.text += (i ? "," : "") + std::to_string(step.activities[i]);
  step.text += "]";
  return step;
}

}  // namespace

walk_step_t next_walk_step(walk_rng_t& rng, std::int64_t t, const walk_state_t& state) {
  if (state.started_on_2358 && pick(rng, 0, 9) < 4) return set_back_step(rng, t);
  // After a lost or late prize row the day goes on calmly, its prizes and
  // lists coming often, with resets and restarts on the same day and the
  // next: a clock jumping about would end its prizes before a restart
  // could count them.
  const bool calm = state.after_prize_row > 0;
  // The service asks for the list at start: nothing counts without it.
  if (calm && !state.has_list && pick(rng, 0, 9) < 7) return list_step(rng, 8);

  // Shares of move, match, grant, list, recount, task, restart and hold (or
  // release, while held), out of 100.
  struct mix_t {
    int shares[8];
  };
  // Its day first, then a restart soon.
  constexpr mix_t after_prize_row{{22, 16, 20, 14, 2, 14, 4, 8}};
  constexpr mix_t restart_soon{{20, 14, 14, 10, 2, 8, 30, 2}};
  constexpr mix_t usual{{33, 25, 5, 9, 5, 15, 6, 2}};
  constexpr mix_t while_held{{30, 22, 5, 8, 4, 13, 6, 12}};
  const mix_t& mix = !calm                                     ? (state.held ? while_held : usual)
                     : state.after_prize_row > restart_soon_steps ? after_prize_row
                                                                  : restart_soon;
  std::int64_t what = pick(rng, 0, 99);
  int which = 0;
  while (which < 7 && what >= mix.shares[which]) what -= mix.shares[which++];

  walk_step_t step;
  switch (which) {
    case 0:
      return calm ? calm_move_step(rng, t) : move_step(rng, t);
    case 1:
      step.kind = walk_step_t::match;
      step.player = any_player(rng);
      step.kills = pick(rng, 0, 11);
      step.text = "match " + step.player + " " + std::to_string(step.kills) + " kills";
      break;
    case 2: {
      step.kind = walk_step_t::grant;
      step.player = any_player(rng);
      // Mostly a listed activity's: an unlisted one's grant is refused.
      const auto& all = model_activities();
      const bool listed_one = !state.listed.empty() && pick(rng, 0, 4) != 0;
      step.activity = listed_one ? state.listed[pick(rng, 0, state.listed.size() - 1)]
                                 : all[pick(rng, 0, all.size() - 1)].id;
      // A held file keeps the row for later. A lost one comes when nothing
      // is kept: a kept prize must not meet its refusal.
      step.row_lost = !state.held && !state.kept_unsure && pick(rng, 0, 2) == 0;
      step.text = "grant act" + std::to_string(step.activity) + " " + step.player +
                  (step.row_lost ? " (row lost)" : state.held ? " (row kept)" : "");
      break;
    }
    case 3:
      return list_step(rng, calm ? 7 : 6);
    case 4:
      step.kind = walk_step_t::recount;
      step.text = "recount";
      break;
    case 5:
      step.kind = walk_step_t::task;
      step.to = next_2358(t);
      step.text = "23:58 task";
      break;
    case 6:
      step = calm ? calm_restart_step(rng, t, state) : restart_step(rng, t, state);
      if (state.held) {
        step.release_ms = static_cast<int>(pick(rng, 0, 20));
        step.text += " (hold ends " + std::to_string(step.release_ms) + " ms into the stop)";
      }
      break;
    default:
      if (state.held) {
        step.kind = walk_step_t::release;
        // The kept writes' thread tries once a second: waiting for it is
        // the slowest step there is.
        step.wait_stored = pick(rng, 0, 19) == 0;
        step.text = step.wait_stored ? "file released, kept writes stored" : "file released";
      } else {
        step.kind = walk_step_t::hold;
        step.text = "file held by another program";
      }
      break;
  }
  return step;
}

}  // namespace arena_test
