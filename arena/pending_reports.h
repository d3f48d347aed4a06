#pragma once

// Prize reports sent to the main server and not answered yet, per (player,
// activity). A report counts toward the activity's limit until its answer
// comes, the link it went out on is lost, or it is older than
// pending_report_lifetime: a player's next match may be judged before the
// grant of the last one arrives.
//
//   pending_reports_t pending;
//   pending.add("p1", 7, now);          // the report goes out
//   pending.count("p1", 7, now);        // 1
//   pending.take("p1", 7, now);         // its answer came
//
// Answers take reports first in, first out. A report that has stopped
// counting is still remembered for pending_report_memory, so that its late
// answer takes it and not a newer report that is still waiting. Each call
// costs the same however many reports are remembered: a busy hour's flood
// of reports never answered does not slow the worker or the link.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tapir::arena {

// Long enough that a main server answering within a few minutes never lets
// a player be reported past the limit; short enough that a report never
// answered keeps the player from a prize for minutes, not hours.
constexpr std::chrono::minutes pending_report_lifetime{10};
// How long a report is remembered for matching its answer.
constexpr std::chrono::minutes pending_report_memory{60};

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
  // An answer came: the oldest report of the pair still remembered is
  // settled, whether it still counted or not. False when there is none.
  bool take(const std::string& player, std::uint64_t activity, time_point_t now);
  // Reports of the pair that still count at now.
  std::uint32_t count(const std::string& player, std::uint64_t activity,
                      time_point_t now) const;
  // The link is lost: nothing sent on it will be answered, so nothing sent
  // so far counts any more. The reports are still remembered.
  void link_lost();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace tapir::arena
