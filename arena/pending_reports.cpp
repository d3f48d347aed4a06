#include "arena/pending_reports.h"

#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

namespace tapir::arena {

namespace {

using time_point_t = pending_reports_t::time_point_t;

bool alive(time_point_t sent, time_point_t now) { return now - sent < pending_report_lifetime; }

}  // namespace

struct pending_reports_t::impl {
  // Taken alone, never around another lock.
  mutable std::mutex mutex;
  // (player, activity) -> send times, oldest first.
  std::map<std::pair<std::string, std::uint64_t>, std::deque<time_point_t>> sent;

  // Forgets every report that is no longer alive, so a main server that
  // never answers does not make the table grow.
  void drop_expired(time_point_t now) {
    for (auto it = sent.begin(); it != sent.end();) {
      auto& times = it->second;
      while (!times.empty() && !alive(times.front(), now)) times.pop_front();
      it = times.empty() ? sent.erase(it) : std::next(it);
    }
  }
};

pending_reports_t::pending_reports_t() : impl_(std::make_unique<impl>()) {}

pending_reports_t::~pending_reports_t() = default;

void pending_reports_t::add(const std::string& player, std::uint64_t activity,
                            time_point_t now) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->drop_expired(now);
  impl_->sent[{player, activity}].push_back(now);
}

bool pending_reports_t::take(const std::string& player, std::uint64_t activity,
                             time_point_t now) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->drop_expired(now);
  auto it = impl_->sent.find({player, activity});
  if (it == impl_->sent.end()) return false;
  it->second.pop_front();
  if (it->second.empty()) impl_->sent.erase(it);
  return true;
}

std::uint32_t pending_reports_t::count(const std::string& player, std::uint64_t activity,
                                       time_point_t now) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->sent.find({player, activity});
  if (it == impl_->sent.end()) return 0;
  std::uint32_t n = 0;
  for (const auto& at : it->second)
    if (alive(at, now)) ++n;
  return n;
}

void pending_reports_t::clear() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->sent.clear();
}

}  // namespace tapir::arena
