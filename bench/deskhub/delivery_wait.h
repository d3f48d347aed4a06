#pragma once

// Waiting for one phase's frames to reach every receiver of a run. The wait
// ends as soon as a receiver gets a frame out of sequence, or when nothing
// reaches any receiver for a while although some are still short (those
// frames are missing), or at a time limit that grows with the number of
// copies (those frames were too slow, which is not a fault).

#include <chrono>
#include <cstddef>
#include <string>

#include "bench/deskhub/targets.h"

namespace fanout {

struct delivery_t {
  enum outcome_t { complete, fault, stalled, time_limit };
  outcome_t outcome = complete;
  // Unless complete: which receiver, what it expected and what it got.
  std::string detail;
  bool failed() const { return outcome == fault || outcome == stalled; }
};

// Time allowed for the given number of copies (all receivers together).
std::chrono::milliseconds delivery_time_limit(std::size_t copies);

// Waits until every receiver has frames 0 .. expected-1 of phase.
delivery_t wait_delivered(receiver_pool_t& pool, int phase, std::size_t expected,
                          std::chrono::milliseconds time_limit);

}  // namespace fanout
