#pragma once

// A reference model of arena's day: players' figures and prize counts across
// the 23:58 reset, clocks set back or corrected, restarts (some on a file an
// older arena left) and activity lists.
// Plain values only, no arena code: the walk (day_walk.h) drives the real
// user state beside it and compares.
//
//   day_model_t model(start);
//   model.list(t, {1, 2});
//   auto wins = model.match(t, "p1", 7);   // activity id -> won
//   model.grant(t, 1, "p1", true);          // a prize whose row is lost
//   model.kills(1, "p1"); model.count(1, "p1"); model.resets();
//
// Times are seconds since 1970 read in the process's local time zone (one
// without summer time).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace arena_test {

constexpr std::int64_t model_day = 86400;

// The last 23:58:00 at or before t.
std::int64_t last_2358(std::int64_t t);
// The first 23:58:00 at or after t.
std::int64_t next_2358(std::int64_t t);
// Whether a Sunday's 23:58 lies in (after, upto].
bool week_ends_in(std::int64_t after, std::int64_t upto);
// The Sunday 23:58 at or before the 23:58 at: where its week began.
std::int64_t week_start_of(std::int64_t at);

enum class model_kind_t { per_day, per_week, single };

struct model_activity_t {
  std::uint32_t id;
  model_kind_t kind;
  std::uint32_t target;  // kills
  std::uint32_t limit;   // prizes in the period
};

// The walk's activities: 1 per_day, 2 per_week, 3 single (best match).
const std::vector<model_activity_t>& model_activities();
const model_activity_t& model_activity(std::uint32_t id);
const std::vector<std::string>& model_players();

class day_model_t {
 public:
  // A fresh file started at start: the day reached is the one start is in.
  explicit day_model_t(std::int64_t start);

  // One match of the player at t: activity id -> won, for each listed one.
  std::map<std::uint32_t, bool> match(std::int64_t t, const std::string& player,
                                      std::uint32_t kills);
  // row_lost: the prize's row never reaches the file. It counts like any
  // other until the process ends; a restart no longer knows it.
  void grant(std::int64_t t, std::uint32_t activity, const std::string& player,
             bool row_lost = false);
  void list(std::int64_t t, const std::vector<std::uint32_t>& activities);
  // A recount: a list of the activities already listed (none after a start).
  void recount(std::int64_t t);
  // The 23:58 task's run for due.
  void task(std::int64_t due);
  // A stop and a start at t. older_file: the file lost arena's day table
  // while stopped, so it reads as a file of the older format.
  void restart(std::int64_t t, bool older_file = false);

  bool has_list() const { return listed_.has_value(); }
  // Empty when no list came since start.
  std::vector<std::uint32_t> listed() const;
  std::uint32_t kills(std::uint32_t activity, const std::string& player) const;
  std::uint32_t count(std::uint32_t activity, const std::string& player) const;
  std::size_t resets() const { return resets_; }
  // The 23:58 whose reset the current period began with.
  std::int64_t reached() const { return reached_; }
  // The latest 23:58 the clock has reached at any look (never before
  // reached()): the reset the next list runs up to.
  std::int64_t seen() const { return seen_; }

 private:
  struct figure_t {
    std::uint32_t kills = 0;
    // The period they began in; figure_over once a correction found that
    // period over, until a list brings the activity up to date.
    std::int64_t since = 0;
  };
  struct prize_t {
    std::uint32_t activity;
    std::string player;
    // The period's start when granted on a clock set back into it.
    std::int64_t stamp;
    bool day_valid = true;
    bool week_valid = true;
    bool row_lost = false;
  };
  using key_t = std::pair<std::uint32_t, std::string>;

  // Whether figures begun at since are over by upto.
  bool passed(std::uint32_t activity, std::int64_t since, std::int64_t upto) const;
  bool is_listed(std::uint32_t activity) const;
  // What every step that reaches arena sees first, a start included.
  void look(std::int64_t t);
  // A clock set back by a day or more: the period starts again before t.
  void correct(std::int64_t t);
  // The reset up to seen_.
  void reset();
  // Listed activities' figures brought up to the period reached, as the
  // reset does whenever a list is there.
  void bring_listed_up();
  // A start on a file without the day table.
  void read_older_file();
  // A start: prizes whose rows were lost are gone, and the places in the
  // prize log close up over them.
  void forget_lost_prizes();
  // The prizes' validity from the first one in grant order, not before
  // the one at after, stamped in [from, upto]: it and the later ones
  // stamped from `from` on stay valid, all others not. Returns where the
  // period's prizes now begin.
  std::size_t place_by_stamp(bool prize_t::*valid, std::size_t after, std::int64_t from,
                             std::int64_t upto);

  std::int64_t reached_;
  std::int64_t seen_;
  // No reset ran since the (re)start yet: the next one places the prizes
  // by their stamps.
  bool first_reset_ = true;
  std::optional<std::vector<std::uint32_t>> listed_;
  std::map<key_t, figure_t> figures_;
  std::vector<prize_t> prizes_;  // in grant order
  // Where the day's and the week's prizes begin in prizes_.
  std::size_t day_from_ = 0;
  std::size_t week_from_ = 0;
  // The first prize granted after the last correction (0: none since the
  // file lost its day table): those before it may be stamped ahead of the
  // corrected clock, and are never placed by their stamps.
  std::size_t corrected_from_ = 0;
  std::size_t resets_ = 0;
};

}  // namespace arena_test
