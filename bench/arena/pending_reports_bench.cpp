// Prize reports waiting for their answers under a flood of distinct
// (player, activity) pairs: the cost of one add, one answer (take) and one
// count with 1k, 10k, 40k and 100k reports remembered. 40k is a busy hour
// of reports the main server never answers.
//
// The reports remembered span the whole memory, one every memory/n, and
// each report added comes one step later: the oldest is forgotten as it
// goes in, so the number remembered stays n as in a steady flood.
//
//   build-rel/bin/arena_pending_reports_bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "arena/pending_reports.h"

namespace {

using tapir::arena::pending_report_memory;
using tapir::arena::pending_reports_t;
using clock_duration_t = pending_reports_t::time_point_t::duration;

constexpr std::uint64_t activities = 5;

// A table with n distinct pairs remembered and the next one to send.
class flood_t {
 public:
  explicit flood_t(std::size_t n)
      : n_(n),
        step_(std::chrono::duration_cast<clock_duration_t>(pending_report_memory) /
              static_cast<clock_duration_t::rep>(n)) {
    // Twice n names: a pair comes back only once its last report is forgotten.
    for (std::size_t i = 0; i < 2 * n; ++i) names_.push_back("player" + std::to_string(i));
    for (std::size_t i = 0; i < n; ++i) send();
  }

  // The next distinct pair's report, one step after the last.
  void send() {
    pending_.add(name(sent_), activity(sent_), at(sent_));
    ++sent_;
  }
  // The answer of the oldest report, as the newest goes out: nothing is
  // old enough to be forgotten then.
  bool answer() {
    const std::size_t k = sent_ - n_;
    return pending_.take(name(k), activity(k), at(sent_ - 1));
  }
  std::uint32_t count_newest() const {
    const std::size_t k = sent_ - 1;
    return pending_.count(name(k), activity(k), at(k));
  }

 private:
  const std::string& name(std::size_t k) const { return names_[k % names_.size()]; }
  static std::uint64_t activity(std::size_t k) { return k % activities; }
  // When the k-th report goes out.
  pending_reports_t::time_point_t at(std::size_t k) const {
    return pending_reports_t::time_point_t{std::chrono::hours(1)} +
           step_ * static_cast<clock_duration_t::rep>(k);
  }

  const std::size_t n_;
  const clock_duration_t step_;
  std::vector<std::string> names_;
  pending_reports_t pending_;
  std::size_t sent_ = 0;
};

void remembered_sizes(benchmark::internal::Benchmark* b) {
  for (int n : {1000, 10000, 40000, 100000}) b->Arg(n);
}

// One report sent: a new pair, the oldest forgotten.
void BM_pending_add(benchmark::State& state) {
  flood_t flood(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) flood.send();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_pending_add)->Apply(remembered_sizes)->Unit(benchmark::kNanosecond);

// One answer taking the oldest report; the report sent after it (untimed)
// keeps the number remembered at n.
void BM_pending_take(benchmark::State& state) {
  flood_t flood(static_cast<std::size_t>(state.range(0)));
  std::size_t unmatched = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool taken = flood.answer();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (!taken) ++unmatched;
    flood.send();
  }
  if (unmatched != 0) state.SkipWithError("an answer matched no report");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_pending_take)->Apply(remembered_sizes)->UseManualTime()->Unit(benchmark::kNanosecond);

// A judgement's look at the newest pair.
void BM_pending_count(benchmark::State& state) {
  flood_t flood(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(flood.count_newest());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_pending_count)->Apply(remembered_sizes)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
