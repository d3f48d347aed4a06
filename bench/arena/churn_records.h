#pragma once

// What the churn run's stand-in main server and terminals saw and did,
// written from several threads: the figures are judged from these alone
// (and the rows on disk), never from the service's log.
//
//   churn::records_t rec;
//   auto n = rec.add_report(player, activity, link, now);   // a prize report arrived
//   rec.answered(n, now);                                   // its answer went out
//   auto all = rec.reports();                               // a copy, for judging

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace bench_arena::churn {

using time_point_t = std::chrono::steady_clock::time_point;

struct report_t {
  std::string player;
  std::uint64_t activity = 0;
  time_point_t arrived;
  // The link (1, 2, ...) it came over.
  int link = 0;
  // Set to be answered after 62-70 s.
  bool late = false;
  bool answered = false;
  time_point_t answered_at;
};

struct query_t {
  time_point_t sent;
  int link = 0;
  bool answered = false;
  time_point_t answered_at;
  // Unanswered when its link was dropped: not counted either way.
  bool lost_with_link = false;
};

// A drop of the link: when it went and when the service was back on the next.
struct drop_t {
  time_point_t at;
  time_point_t back;
  bool came_back = false;
};

class records_t {
 public:
  std::size_t add_report(const std::string& player, std::uint64_t activity, int link,
                         time_point_t at, bool late);
  void answered(std::size_t report, time_point_t at);
  std::vector<report_t> reports() const;

  // An activity list went out at `at`.
  void list_sent(time_point_t at);
  std::vector<time_point_t> lists() const;

  // The query's number (its ip), taken just before sending.
  std::uint64_t query_sent(int link, time_point_t at);
  // A send that failed: the query does not count.
  void query_unsent(std::uint64_t number);
  void query_answered(std::uint64_t number, time_point_t at);
  // Every query still unanswered on that link.
  void link_dropped(int link, time_point_t at);
  void link_back(time_point_t at);
  std::vector<query_t> queries() const;
  std::vector<drop_t> drops() const;
  // Seconds the oldest counted query has waited unanswered, 0 for none.
  double oldest_unanswered_query(time_point_t now) const;

  void match_sent() { std::lock_guard<std::mutex> l(mutex_); ++matches_sent_; }
  void match_recorded(std::uint64_t number);
  std::size_t matches_sent() const;
  std::size_t matches_recorded() const;

 private:
  mutable std::mutex mutex_;
  std::vector<report_t> reports_;
  std::vector<time_point_t> lists_;
  std::vector<query_t> queries_;
  std::vector<bool> query_counted_;
  std::vector<drop_t> drops_;
  std::size_t matches_sent_ = 0;
  std::vector<std::uint64_t> recorded_;
};

}  // namespace bench_arena::churn
