#pragma once

// One phase of the churn run on the real executable: a copy of `arena`
// started in its folder (the file already there), the stand-in main server
// and the 24 terminals, the traffic for a while (with another program's
// holds and one drop of the link when asked), then the matches stopped,
// their records and the quick answers waited for, and SIGTERM timed.
//
//   churn::phase_settings_t s; s.seconds = 150; s.holds = true; s.drop_link = true;
//   churn::phase_result_t r = churn::run_phase(exe, folder, s);

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/arena/churn_holds.h"
#include "bench/arena/churn_plan.h"
#include "bench/arena/churn_records.h"

namespace bench_arena::churn {

struct phase_settings_t {
  double seconds = 150;
  bool holds = true;
  bool drop_link = true;
  int list_least_ms = 100;
  int list_most_ms = 130;
  std::uint64_t first_match = 0;
  unsigned seed = 1;
  periods_t periods;
};

struct phase_result_t {
  bool started = false;
  std::string error;
  // From the traffic's start; the drop of the link, from the same start.
  time_point_t traffic_start;
  double traffic_seconds = 0;
  double drop_at = -1;
  double drop_away = -1;
  holds_summary_t holds;
  // A query waited this long without an answer (30 s: hung).
  bool hung = false;
  double hung_after = 0;
  // SIGTERM to the end of the process; -1 when it did not end (killed).
  double exit_seconds = -1;
  int exit_code = -1;
  std::vector<report_t> reports;
  std::vector<query_t> queries;
  std::vector<time_point_t> lists;
  std::size_t matches_sent = 0;
  std::size_t matches_recorded = 0;
  std::size_t answers_sent = 0;
  std::size_t answers_unsent = 0;
};

// The hang limit: no answer to a query for this long.
constexpr double hang_seconds = 30;
// Waited for SIGTERM to end the service before it is killed.
constexpr double exit_wait_seconds = 30;

phase_result_t run_phase(const std::string& exe, const std::string& folder,
                         const phase_settings_t& s);

// A prize row as the file holds it.
struct prize_row_t {
  std::uint64_t activity = 0;
  std::string player;
  std::int64_t obtained = 0;
};
// Every prize row, or false (with why) when the file cannot be read.
bool read_prizes(const std::string& file, std::vector<prize_row_t>& out, std::string& error);

}  // namespace bench_arena::churn
