#pragma once

// Prizes each player won from each activity in the activity's current period.
// Lives in memory only: recounted from the prize log on every new activity
// list, raised by each grant, emptied by the daily reset.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace tapir::arena {

class prize_counter_t {
 public:
  // player name -> activity id -> prizes.
  using counts_t = std::map<std::string, std::map<std::uint64_t, std::uint32_t>>;

  // The player's count for the activity goes up by one.
  void increment(const std::string& player, std::uint64_t activity);
  // The same by n.
  void add(const std::string& player, std::uint64_t activity, std::uint32_t n);
  // 0 when the player or the activity is not there.
  std::uint32_t get(const std::string& player, std::uint64_t activity) const;
  // Every player is removed.
  void clear();
  // The activity leaves every player's map; the players stay.
  void erase_activity(std::uint64_t activity);
  // The whole table becomes counts at once: a reader sees the old counts
  // or the new ones, never a table being built.
  void replace(counts_t counts);

 private:
  mutable std::mutex mutex_;
  counts_t counts_;
};

// One counter per activity type (single 0, per_day 1, per_week 2, range 3).
// Looking a type up creates its counter when missing; the outer map has its
// own lock since lookups come from the worker, the connector's I/O thread
// and the timing thread. Counters are never removed, so a returned
// reference stays valid.
class prize_count_table_t {
 public:
  prize_count_table_t();
  prize_counter_t& of(std::int32_t type);

 private:
  std::mutex mutex_;
  std::map<std::int32_t, prize_counter_t> counters_;
};

}  // namespace tapir::arena
