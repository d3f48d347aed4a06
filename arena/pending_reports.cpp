#include "arena/pending_reports.h"

#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

namespace tapir::arena {

namespace {

using time_point_t = pending_reports_t::time_point_t;

struct report_t {
  time_point_t sent;
  // False once the link it went out on is lost.
  bool counting = true;
};

}  // namespace

struct pending_reports_t::impl {
  // Taken alone, never around another lock.
  mutable std::mutex mutex;
  // (player, activity) -> reports, oldest first.
  std::map<std::pair<std::string, std::uint64_t>, std::deque<report_t>> sent;

  static bool counts(const report_t& r, time_point_t now) {
    return r.counting && now - r.sent < pending_report_lifetime;
  }

  // Forgets the reports older than the memory, so a main server that never
  // answers does not make the table grow.
  void forget_old(time_point_t now) {
    for (auto it = sent.begin(); it != sent.end();) {
      auto& reports = it->second;
      while (!reports.empty() && now - reports.front().sent >= pending_report_memory)
        reports.pop_front();
      it = reports.empty() ? sent.erase(it) : std::next(it);
    }
  }
};

pending_reports_t::pending_reports_t() : impl_(std::make_unique<impl>()) {}

pending_reports_t::~pending_reports_t() = default;

void pending_reports_t::add(const std::string& player, std::uint64_t activity,
                            time_point_t now) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->forget_old(now);
  impl_->sent[{player, activity}].push_back(report_t{now});
}

bool pending_reports_t::take(const std::string& player, std::uint64_t activity,
                             time_point_t now) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->forget_old(now);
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
  for (const auto& report : it->second)
    if (impl::counts(report, now)) ++n;
  return n;
}

void pending_reports_t::link_lost() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (auto& pair : impl_->sent)
    for (auto& report : pair.second) report.counting = false;
}

}  // namespace tapir::arena
