#pragma once

// The churn run's figures, judged on the bench's side from what the
// stand-in main server received and sent and from the rows on disk, and
// printed one plain line each.
//
// A player/activity pair's limit counts the prize rows it already has on
// disk in the period. A report is "at the limit" when, as it arrived, the
// pair's granted prizes (rows on disk in the period at the start plus
// answers sent) and its reports unanswered for under the service's report
// lifetime on the current link already reached the limit. A report is
// "explained" when it arrived while a report of the pair was unanswered for
// over that lifetime, or was sent on a link since lost (the service lets
// such a report go).

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/arena/churn_options.h"
#include "bench/arena/churn_plan.h"
#include "bench/arena/churn_run.h"

namespace bench_arena::churn {

using pair_key_t = std::pair<std::string, std::uint64_t>;
using pair_counts_t = std::map<pair_key_t, int>;

// Rows of each pair of a limited activity that fall into its period.
pair_counts_t in_period_counts(const std::vector<prize_row_t>& rows, const periods_t& p);

struct limit_figures_t {
  int reports = 0;
  // Pairs with more reports (plus rows held) than the limit, and of them
  // those with more unexplained reports (plus rows held) than the limit.
  int pairs_over = 0;
  int pairs_unexplained = 0;
  // The pair furthest past its limit by unexplained reports.
  std::string worst;
  int at_limit = 0;
  // Of those, arrived within 5 ms after an activity list went out; and the
  // share of the time that lies within 5 ms after a list.
  int at_limit_after_list = 0;
  double after_list_share = 0;
  // Every report answered after the lifetime.
  int late_answered = 0;
};

limit_figures_t judge_limits(const phase_result_t& r, const pair_counts_t& held);

// Reports of the phase for pairs whose rows on disk already reach the limit.
int reports_past_held(const phase_result_t& r, const pair_counts_t& held);
// Pairs whose rows on disk reach the limit.
int pairs_at_limit(const pair_counts_t& held);

struct churn_outcome_t {
  options_t options;
  phase_result_t first;
  pair_counts_t held_at_start;
  // After the first phase; -1 when unreadable.
  long long match_rows = -1;
  long long prize_rows = -1;
  bool restarted = false;
  phase_result_t restart;
  pair_counts_t held_at_restart;
};

void print_outcome(const churn_outcome_t& o);

}  // namespace bench_arena::churn
