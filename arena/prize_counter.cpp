/*
 * Keeps prize counts per player and activity behind one mutex per counter. prize_count_table_t
 * hands out one counter per activity type from a map that has its own mutex.
 */
#include "arena/prize_counter.h"

namespace tapir::arena {

void prize_counter_t::increment(const std::string& player, std::uint64_t activity) {
  add(player, activity, 1);
}

void prize_counter_t::add(const std::string& player, std::uint64_t activity, std::uint32_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] creates a missing player or activity entry at 0 before adding n.
  counts_[player][activity] += n;
}

std::uint32_t prize_counter_t::get(const std::string& player, std::uint64_t activity) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto p = counts_.find(player);
  if (p == counts_.end()) return 0;
  auto a = p->second.find(activity);
  return a == p->second.end() ? 0 : a->second;
}

void prize_counter_t::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  counts_.clear();
}

void prize_counter_t::erase_activity(std::uint64_t activity) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Erasing an activity a player lacks does nothing.
  for (auto& player : counts_) player.second.erase(activity);
}

void prize_counter_t::replace(counts_t counts) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The swap puts the old table in counts, which is destroyed after the lock is released.
    counts_.swap(counts);
  }
  // The old table is freed here, outside the lock.
}

prize_count_table_t::prize_count_table_t() {
  // The four activity types exist from the start.
  for (std::int32_t type = 0; type <= 3; ++type) counters_[type];
}

prize_counter_t& prize_count_table_t::of(std::int32_t type) {
  std::lock_guard<std::mutex> lock(mutex_);
  // std::map references stay valid across later inserts, so the caller may keep this one after the
  // lock is released.
  return counters_[type];
}

}  // namespace tapir::arena
