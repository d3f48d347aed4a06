#include "tests/arena/day_model.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <stdexcept>

namespace arena_test {

namespace {

// The since of figures a correction found over: they are zeroed when a list
// next brings their activity up to date. Until then they are still on file,
// and a start on an older file, which cannot tell, keeps them.
constexpr std::int64_t figure_over = std::numeric_limits<std::int64_t>::min();

// 23:58:00 of t's local date, days_later days on.
std::int64_t at_2358(std::int64_t t, int days_later, int* weekday = nullptr) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  tm.tm_mday += days_later;
  tm.tm_hour = 23;
  tm.tm_min = 58;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  const std::int64_t moment = std::mktime(&tm);
  if (weekday) *weekday = tm.tm_wday;
  return moment;
}

}  // namespace

std::int64_t last_2358(std::int64_t t) {
  const std::int64_t same_day = at_2358(t, 0);
  return same_day <= t ? same_day : at_2358(t, -1);
}

std::int64_t next_2358(std::int64_t t) {
  const std::int64_t same_day = at_2358(t, 0);
  return same_day >= t ? same_day : at_2358(t, 1);
}

bool week_ends_in(std::int64_t after, std::int64_t upto) {
  // Eight 23:58s in a row always hold a Sunday's.
  std::int64_t moment = last_2358(after);
  for (int i = 0; i < 8; ++i) {
    int weekday = 0;
    moment = at_2358(moment, 1, &weekday);
    if (moment > upto) return false;
    if (weekday == 0) return true;
  }
  return true;
}

std::int64_t week_start_of(std::int64_t at) {
  for (int i = 0; i < 7; ++i) {
    int weekday = 0;
    at_2358(at, 0, &weekday);  // only for at's weekday
    if (weekday == 0) break;
    at = at_2358(at, -1);
  }
  return at;
}

const std::vector<model_activity_t>& model_activities() {
  static const std::vector<model_activity_t> all = {
      {1, model_kind_t::per_day, 10, 3},
      {2, model_kind_t::per_week, 10, 2},
      {3, model_kind_t::single, 8, 1},
  };
  return all;
}

const model_activity_t& model_activity(std::uint32_t id) {
  for (const auto& a : model_activities())
    if (a.id == id) return a;
  throw std::out_of_range("no model activity " + std::to_string(id));
}

const std::vector<std::string>& model_players() {
  static const std::vector<std::string> all = {"p1", "p2"};
  return all;
}

day_model_t::day_model_t(std::int64_t start)
    : reached_(last_2358(start)), seen_(reached_) {}

bool day_model_t::passed(std::uint32_t activity, std::int64_t since, std::int64_t upto) const {
  if (since == figure_over) return true;
  if (model_activity(activity).kind == model_kind_t::per_week) return week_ends_in(since, upto);
  return upto > since;
}

bool day_model_t::is_listed(std::uint32_t activity) const {
  return listed_ && std::find(listed_->begin(), listed_->end(), activity) != listed_->end();
}

std::vector<std::uint32_t> day_model_t::listed() const {
  return listed_ ? *listed_ : std::vector<std::uint32_t>{};
}

void day_model_t::correct(std::int64_t t) {
  // What is over is measured up to the latest 23:58 reached, whether its
  // reset ran or still waits for a list.
  const std::int64_t top = std::max(reached_, seen_);
  // The 23:58 before t, so that a look at 23:58:00 itself resets that day.
  const std::int64_t start = last_2358(t - 1);
  for (auto& f : figures_) {
    const bool over = passed(f.first.first, f.second.since, top);
    f.second.since = over ? figure_over : start;
  }
  // A reset reached and still waiting for the list ends its prizes too.
  if (seen_ > reached_) {
    const bool week_over = week_ends_in(reached_, seen_);
    for (auto& p : prizes_) {
      p.day_valid = false;
      if (week_over) p.week_valid = false;
    }
    day_from_ = prizes_.size();
    if (week_over) week_from_ = prizes_.size();
  }
  reached_ = seen_ = start;
  corrected_from_ = prizes_.size();
}

void day_model_t::look(std::int64_t t) {
  if (t <= std::max(reached_, seen_) - model_day) correct(t);
  seen_ = std::max(seen_, last_2358(t));
  // The reset needs the activities' types: it waits for a list.
  if (!listed_) return;
  if (seen_ > reached_) reset();
  bring_listed_up();
}

void day_model_t::reset() {
  ++resets_;
  const bool week_over = week_ends_in(reached_, seen_);
  reached_ = seen_;
  // The first reset of a process finds where the day's prizes begin by
  // their stamps; a later one ends every prize's day (an empty span).
  const bool by_stamp = first_reset_;
  first_reset_ = false;
  auto place = [&](bool prize_t::*valid, std::size_t& begins, std::int64_t from) {
    begins = place_by_stamp(valid, std::max(begins, corrected_from_), from,
                            by_stamp ? std::numeric_limits<std::int64_t>::max() : from - 1);
  };
  place(&prize_t::day_valid, day_from_, reached_);
  if (week_over) place(&prize_t::week_valid, week_from_, week_start_of(reached_));
}

void day_model_t::bring_listed_up() {
  for (auto& f : figures_) {
    if (!is_listed(f.first.first)) continue;
    if (passed(f.first.first, f.second.since, reached_)) f.second.kills = 0;
    f.second.since = reached_;
  }
}

std::size_t day_model_t::place_by_stamp(bool prize_t::*valid, std::size_t after,
                                        std::int64_t from, std::int64_t upto) {
  std::size_t begins = prizes_.size();
  for (std::size_t i = 0; i < prizes_.size(); ++i) {
    prize_t& p = prizes_[i];
    if (begins == prizes_.size() && i >= after && p.stamp >= from && p.stamp <= upto) begins = i;
    p.*valid = i >= begins && p.stamp >= from;
  }
  return begins;
}

void day_model_t::read_older_file() {
  // Only the last reset's day is on file: every figure counts from it, and
  // the prizes by their stamps.
  for (auto& f : figures_) f.second.since = reached_;
  seen_ = reached_;
  corrected_from_ = 0;
  const std::int64_t any = std::numeric_limits<std::int64_t>::max();
  day_from_ = place_by_stamp(&prize_t::day_valid, 0, reached_, any);
  week_from_ = place_by_stamp(&prize_t::week_valid, 0, week_start_of(reached_), any);
}

std::map<std::uint32_t, bool> day_model_t::match(std::int64_t t, const std::string& player,
                                                 std::uint32_t kills) {
  look(t);
  std::map<std::uint32_t, bool> wins;
  for (std::uint32_t id : listed()) {
    const model_activity_t& a = model_activity(id);
    // The limit is judged before the figures: a match at the limit adds
    // nothing.
    if (count(id, player) >= a.limit) {
      wins[id] = false;
      continue;
    }
    auto found = figures_.find({id, player});
    if (found == figures_.end()) {
      found = figures_.emplace(key_t{id, player}, figure_t{0, reached_}).first;
    }
    figure_t& f = found->second;
    f.kills = a.kind == model_kind_t::single ? std::max(f.kills, kills) : f.kills + kills;
    wins[id] = f.kills >= a.target;
  }
  return wins;
}

void day_model_t::grant(std::int64_t t, std::uint32_t activity, const std::string& player,
                        bool row_lost) {
  look(t);
  if (!is_listed(activity)) return;
  prizes_.push_back({activity, player, std::max(t, reached_), true, true, row_lost});
  const auto found = figures_.find({activity, player});
  if (found != figures_.end()) found->second.kills = 0;
}

void day_model_t::list(std::int64_t t, const std::vector<std::uint32_t>& activities) {
  listed_ = activities;
  look(t);
}

void day_model_t::recount(std::int64_t t) {
  listed_ = listed();
  look(t);
}

void day_model_t::task(std::int64_t due) { look(due); }

void day_model_t::forget_lost_prizes() {
  // A place counts the prizes before it: those lost among them go.
  const auto kept_before = [this](std::size_t place) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < place && i < prizes_.size(); ++i) n += prizes_[i].row_lost ? 0 : 1;
    return n;
  };
  day_from_ = kept_before(day_from_);
  week_from_ = kept_before(week_from_);
  corrected_from_ = kept_before(corrected_from_);
  prizes_.erase(std::remove_if(prizes_.begin(), prizes_.end(),
                               [](const prize_t& p) { return p.row_lost; }),
                prizes_.end());
}

void day_model_t::restart(std::int64_t t, bool older_file) {
  listed_.reset();
  first_reset_ = true;
  forget_lost_prizes();
  if (older_file) read_older_file();
  look(t);
}

std::uint32_t day_model_t::kills(std::uint32_t activity, const std::string& player) const {
  const auto found = figures_.find({activity, player});
  if (found == figures_.end() || passed(activity, found->second.since, reached_)) return 0;
  return found->second.kills;
}

std::uint32_t day_model_t::count(std::uint32_t activity, const std::string& player) const {
  const bool weekly = model_activity(activity).kind == model_kind_t::per_week;
  std::uint32_t n = 0;
  for (const auto& p : prizes_) {
    if (p.activity == activity && p.player == player && (weekly ? p.week_valid : p.day_valid)) ++n;
  }
  return n;
}

}  // namespace arena_test
