#include "arena/pending_reports.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tapir::arena {

namespace {

using time_point_t = pending_reports_t::time_point_t;

struct pair_key_t {
  std::string player;
  std::uint64_t activity;
  bool operator==(const pair_key_t& other) const {
    return activity == other.activity && player == other.player;
  }
};

struct pair_hash_t {
  std::size_t operator()(const pair_key_t& key) const {
    const std::size_t h = std::hash<std::string>{}(key.player);
    return h ^ (std::hash<std::uint64_t>{}(key.activity) + 0x9e3779b97f4a7c15ull + (h << 6) +
                (h >> 2));
  }
};

// A pair's reports still remembered, by their numbers in the order sent:
// the oldest, which the next answer takes, and the newest, which the next
// report follows.
struct pair_t {
  std::uint64_t oldest = 0;
  std::uint64_t newest = 0;
};

using pairs_t = std::unordered_map<pair_key_t, pair_t, pair_hash_t>;

// No report: numbers start at 1.
constexpr std::uint64_t none = 0;

struct report_t {
  time_point_t sent;
  // The link it went out on: it counts only while that link lasts.
  std::uint64_t link;
  // Its pair; null once answered or forgotten.
  pairs_t::value_type* pair;
  // The number of its pair's next report, or none.
  std::uint64_t next;
};

// A pair's oldest report, by its send time: the next of the pair to be
// forgotten.
struct front_t {
  time_point_t sent;
  std::uint64_t number;
  bool operator>(const front_t& other) const { return sent > other.sent; }
};

}  // namespace

struct pending_reports_t::impl {
  // Taken alone, never around another lock.
  mutable std::mutex mutex;
  // (player, activity) -> its reports; a pair without reports is removed.
  pairs_t pairs;
  // The reports by number, in the order sent. Each pair's reports are
  // chained through it, oldest first: answers take them in that order.
  // The front leaves once it is answered or forgotten.
  std::deque<report_t> sent;
  // The number of sent.front().
  std::uint64_t first = 1;
  // The pairs' oldest reports, earliest sent on top (a min-heap): a pair
  // forgets its reports oldest first, so only these are ever due, and
  // forgetting never looks at the others. An entry whose report has left
  // meanwhile is dropped when it comes up.
  std::vector<front_t> fronts;
  // Raised by every lost link.
  std::uint64_t link = 0;

  report_t& at(std::uint64_t number) { return sent[number - first]; }
  const report_t& at(std::uint64_t number) const { return sent[number - first]; }

  bool counts(const report_t& r, time_point_t now) const {
    return r.link == link && now - r.sent < pending_report_lifetime;
  }

  void push_front(std::uint64_t number) {
    fronts.push_back(front_t{at(number).sent, number});
    std::push_heap(fronts.begin(), fronts.end(), std::greater<front_t>());
  }

  // The pair's oldest report r leaves it, answered or forgotten.
  void leave(pairs_t::iterator it, report_t& r) {
    // The one step that can fail, first: nothing has changed then.
    if (r.next != none) push_front(r.next);
    r.pair = nullptr;
    if (r.next == none)
      pairs.erase(it);
    else
      it->second.oldest = r.next;
    while (!sent.empty() && sent.front().pair == nullptr) {
      sent.pop_front();
      ++first;
    }
  }

  // Forgets the reports older than the memory, so a main server that never
  // answers does not make the table grow.
  void forget_old(time_point_t now) {
    while (!fronts.empty() && now - fronts.front().sent >= pending_report_memory) {
      const std::uint64_t number = fronts.front().number;
      // Popped first: the successor pushed by leave() then has room.
      std::pop_heap(fronts.begin(), fronts.end(), std::greater<front_t>());
      fronts.pop_back();
      if (number < first) continue;
      report_t& r = at(number);
      if (r.pair == nullptr) continue;
      leave(pairs.find(r.pair->first), r);
    }
  }
};

pending_reports_t::pending_reports_t() : impl_(std::make_unique<impl>()) {}

pending_reports_t::~pending_reports_t() = default;

void pending_reports_t::add(const std::string& player, std::uint64_t activity,
                            time_point_t now) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->forget_old(now);
  const auto [it, created] = impl_->pairs.try_emplace(pair_key_t{player, activity});
  const std::uint64_t number = impl_->first + impl_->sent.size();
  try {
    impl_->sent.push_back(report_t{now, impl_->link, &*it, none});
    if (created) {
      try {
        impl_->push_front(number);
      } catch (...) {
        impl_->sent.pop_back();
        throw;
      }
    }
  } catch (...) {
    // No pair without a report.
    if (created) impl_->pairs.erase(it);
    throw;
  }
  pair_t& pair = it->second;
  if (created)
    pair.oldest = number;
  else
    impl_->at(pair.newest).next = number;
  pair.newest = number;
}

bool pending_reports_t::take(const std::string& player, std::uint64_t activity,
                             time_point_t now) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->forget_old(now);
  auto it = impl_->pairs.find(pair_key_t{player, activity});
  if (it == impl_->pairs.end()) return false;
  impl_->leave(it, impl_->at(it->second.oldest));
  return true;
}

std::uint32_t pending_reports_t::count(const std::string& player, std::uint64_t activity,
                                       time_point_t now) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->pairs.find(pair_key_t{player, activity});
  if (it == impl_->pairs.end()) return 0;
  std::uint32_t n = 0;
  for (std::uint64_t i = it->second.oldest; i != none; i = impl_->at(i).next)
    if (impl_->counts(impl_->at(i), now)) ++n;
  return n;
}

void pending_reports_t::link_lost() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  ++impl_->link;
}

}  // namespace tapir::arena
