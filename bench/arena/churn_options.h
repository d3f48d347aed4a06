#pragma once

// What the churn run is asked for on its command line; the figures print
// it back with the outcome.

namespace bench_arena::churn {

struct options_t {
  // The first phase's traffic.
  double seconds = 150;
  unsigned seed = 1;
  // The activity list comes again after this many ms, drawn in the range.
  int list_least_ms = 100;
  int list_most_ms = 130;
  // The restart's traffic; 0: no restart.
  double restart_seconds = 10;
};

}  // namespace bench_arena::churn
