/*
 * Keeps what the churn run saw behind one mutex, so traffic threads, the link and the judging code
 * can write and read it at the same time. Reports and queries are addressed by their index, which
 * add_report and query_sent return and answered, query_unsent and query_answered take back. An
 * index out of range is ignored. Readers get copies taken under the lock, so judging never sees an
 * entry half written. A query's counted flag lives in a parallel vector that queries() and
 * oldest_unanswered_query filter on.
 */
#include "bench/arena/churn_records.h"

#include <algorithm>

namespace bench_arena::churn {

std::size_t records_t::add_report(const std::string& player, std::uint64_t activity, int link,
                                  time_point_t at, bool late) {
  std::lock_guard<std::mutex> l(mutex_);
  report_t r;
  r.player = player;
  r.activity = activity;
  r.arrived = at;
  r.link = link;
  r.late = late;
  reports_.push_back(std::move(r));
  // Entries are never removed, so this index stays valid as the report's handle for answered().
  return reports_.size() - 1;
}

void records_t::answered(std::size_t report, time_point_t at) {
  std::lock_guard<std::mutex> l(mutex_);
  // An unknown index is ignored and does not grow the vector.
  if (report >= reports_.size()) return;
  reports_[report].answered = true;
  reports_[report].answered_at = at;
}

std::vector<report_t> records_t::reports() const {
  std::lock_guard<std::mutex> l(mutex_);
  return reports_;
}

void records_t::list_sent(time_point_t at) {
  std::lock_guard<std::mutex> l(mutex_);
  lists_.push_back(at);
}

std::vector<time_point_t> records_t::lists() const {
  std::lock_guard<std::mutex> l(mutex_);
  return lists_;
}

std::uint64_t records_t::query_sent(int link, time_point_t at) {
  std::lock_guard<std::mutex> l(mutex_);
  query_t q;
  q.sent = at;
  q.link = link;
  queries_.push_back(q);
  // query_counted_ grows in step with queries_, so both share the index returned here.
  query_counted_.push_back(true);
  return queries_.size() - 1;
}

void records_t::query_unsent(std::uint64_t number) {
  std::lock_guard<std::mutex> l(mutex_);
  // The query stays in queries_ so later numbers keep their positions; only the flag hides it from
  // queries() and the hang check.
  if (number < queries_.size()) query_counted_[number] = false;
}

void records_t::query_answered(std::uint64_t number, time_point_t at) {
  std::lock_guard<std::mutex> l(mutex_);
  // A second answer to the same number keeps the first answer time.
  if (number >= queries_.size() || queries_[number].answered) return;
  queries_[number].answered = true;
  queries_[number].answered_at = at;
}

void records_t::link_dropped(int link, time_point_t at) {
  std::lock_guard<std::mutex> l(mutex_);
  // Only queries still waiting are marked; those already answered keep counting.
  for (auto& q : queries_)
    if (q.link == link && !q.answered) q.lost_with_link = true;
  // back starts equal to at until link_back fills it in; came_back tells the two cases apart.
  drops_.push_back(drop_t{at, at, false});
}

void records_t::link_back(time_point_t at) {
  std::lock_guard<std::mutex> l(mutex_);
  // Only the newest drop can be closed, and only once; a call with no open drop does nothing.
  if (drops_.empty() || drops_.back().came_back) return;
  drops_.back().back = at;
  drops_.back().came_back = true;
}

std::vector<query_t> records_t::queries() const {
  std::lock_guard<std::mutex> l(mutex_);
  std::vector<query_t> out;
  for (std::size_t i = 0; i < queries_.size(); ++i)
    if (query_counted_[i]) out.push_back(queries_[i]);
  return out;
}

std::vector<drop_t> records_t::drops() const {
  std::lock_guard<std::mutex> l(mutex_);
  return drops_;
}

double records_t::oldest_unanswered_query(time_point_t now) const {
  std::lock_guard<std::mutex> l(mutex_);
  // queries_ is in send order, so the first counted, waiting query is the oldest. For example,
  // with queries sent at 0 s and 0.1 s and the first answered, a now of 5 s gives 4.9.
  for (std::size_t i = 0; i < queries_.size(); ++i) {
    const auto& q = queries_[i];
    if (query_counted_[i] && !q.answered && !q.lost_with_link)
      return std::chrono::duration<double>(now - q.sent).count();
  }
  return 0;
}

void records_t::match_recorded(std::uint64_t number) {
  std::lock_guard<std::mutex> l(mutex_);
  recorded_.push_back(number);
}

std::size_t records_t::matches_sent() const {
  std::lock_guard<std::mutex> l(mutex_);
  return matches_sent_;
}

std::size_t records_t::matches_recorded() const {
  std::lock_guard<std::mutex> l(mutex_);
  std::vector<std::uint64_t> seen = recorded_;
  std::sort(seen.begin(), seen.end());
  // Duplicate numbers count once: recorded 7, 3, 7 gives 2.
  return static_cast<std::size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
}

}  // namespace bench_arena::churn
