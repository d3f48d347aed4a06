#include "arena/pending_reports.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace tapir::arena {

namespace {

using time_point_t = pending_reports_t::time_point_t;

struct report_t {
  time_point_t sent;
  // The link it went out on: it counts only while that link lasts.
  std::uint64_t link;
};

struct pair_key_t {
  std::string player;
  std::uint64_t activity;
  bool operator==(const pair_key_t& other) const {
    return activity == other.activity && player == other.player;
  }
};

struct pair_hash_t {
  std::size_t operator()(const pair_key_t& key) const {
    std::size_t h = std::hash<std::string>{}(key.player);
    return h ^ (std::hash<std::uint64_t>{}(key.activity) + 0x9e3779b97f4a7c15ull + (h << 6) +
                (h >> 2));
  }
};

struct pair_t;
using pair_entry_t = std::pair<const pair_key_t, pair_t>;
// Pairs by the send time of their oldest report: the next to be forgotten
// is always first, so forgetting never looks at the others.
using fronts_t = std::multimap<time_point_t, pair_entry_t*>;

struct pair_t {
  // Oldest first: answers take them in this order.
  std::deque<report_t> reports;
  // Its place in fronts, filed under reports.front().sent.
  fronts_t::iterator front;
};

}  // namespace

struct pending_reports_t::impl {
  // Taken alone, never around another lock.
  mutable std::mutex mutex;
  // (player, activity) -> its reports; a pair without reports is removed.
  std::unordered_map<pair_key_t, pair_t, pair_hash_t> pairs;
  fronts_t fronts;
  // Raised by every lost link; a report counts only with the number it
  // was sent under.
  std::uint64_t link = 0;

  bool counts(const report_t& r, time_point_t now) const {
    return r.link == link && now - r.sent < pending_report_lifetime;
  }

  // The pair's oldest report leaves: the pair is filed under its next one,
  // or removed with the last. Allocates nothing, so it cannot fail halfway.
  void pop_front(pair_entry_t& entry) {
    pair_t& pair = entry.second;
    pair.reports.pop_front();
    if (pair.reports.empty()) {
      fronts.erase(pair.front);
      pairs.erase(pairs.find(entry.first));
      return;
    }
    auto node = fronts.extract(pair.front);
    node.key() = pair.reports.front().sent;
    pair.front = fronts.insert(std::move(node));
  }

  // Forgets the reports older than the memory, so a main server that never
  // answers does not make the table grow. A pair's reports leave oldest
  // first, as answers take them.
  void forget_old(time_point_t now) {
    while (!fronts.empty() && now - fronts.begin()->first >= pending_report_memory)
      pop_front(*fronts.begin()->second);
  }
};

pending_reports_t::pending_reports_t() : impl_(std::make_unique<impl>()) {}

pending_reports_t::~pending_reports_t() = default;

void pending_reports_t::add(const std::string& player, std::uint64_t activity,
                            time_point_t now) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->forget_old(now);
  const auto [it, created] = impl_->pairs.try_emplace(pair_key_t{player, activity});
  pair_t& pair = it->second;
  try {
    pair.reports.push_back(report_t{now, impl_->link});
    if (created) pair.front = impl_->fronts.emplace(now, &*it);
  } catch (...) {
    // No pair without a report, nor one missing from fronts.
    if (created) impl_->pairs.erase(it);
    throw;
  }
}

bool pending_reports_t::take(const std::string& player, std::uint64_t activity,
                             time_point_t now) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->forget_old(now);
  auto it = impl_->pairs.find(pair_key_t{player, activity});
  if (it == impl_->pairs.end()) return false;
  impl_->pop_front(*it);
  return true;
}

std::uint32_t pending_reports_t::count(const std::string& player, std::uint64_t activity,
                                       time_point_t now) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->pairs.find(pair_key_t{player, activity});
  if (it == impl_->pairs.end()) return 0;
  std::uint32_t n = 0;
  for (const auto& report : it->second.reports)
    if (impl_->counts(report, now)) ++n;
  return n;
}

void pending_reports_t::link_lost() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  ++impl_->link;
}

}  // namespace tapir::arena
