#pragma once

// Prize reports sent to the main server and not answered yet, per (player,
// activity). They count toward the activity's limit until their answer
// comes, the link to the main server is lost, or they are older than
// pending_report_lifetime: a player's next match may be judged before the
// grant of the last one arrives.
//
//   pending_reports_t pending;
//   pending.add("p1", 7, now);          // the report goes out
//   pending.count("p1", 7, now);        // 1
//   pending.take("p1", 7, now);         // its answer came

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tapir::arena {

// A main server that never answers must not block the player for good.
constexpr std::chrono::seconds pending_report_lifetime{60};

class pending_reports_t {
 public:
  // Reports age on the steady clock: a change of the wall clock does not
  // expire them or keep them alive.
  using time_point_t = std::chrono::steady_clock::time_point;

  pending_reports_t();
  ~pending_reports_t();
  pending_reports_t(const pending_reports_t&) = delete;
  pending_reports_t& operator=(const pending_reports_t&) = delete;

  // One report of the player for the activity, sent at now.
  void add(const std::string& player, std::uint64_t activity, time_point_t now);
  // An answer came: the oldest report of the pair still alive at now stops
  // counting. False when there is none.
  bool take(const std::string& player, std::uint64_t activity, time_point_t now);
  // Reports of the pair still alive at now.
  std::uint32_t count(const std::string& player, std::uint64_t activity,
                      time_point_t now) const;
  // The link is lost: nothing sent on it will be answered.
  void clear();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace tapir::arena
