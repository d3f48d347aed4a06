/*
 * Polls every receiver of the pool every 2 ms until each one has counted all expected frames of
 * one phase, and otherwise reports why the wait ended. Each pass checks first for a receiver's
 * fault and then for a connection that closed short. It sums all counts to detect progress and
 * keeps the receiver with the fewest frames to name in the message. Progress restarts the stall
 * clock. The stall is checked before the overall limit, so a silent 10 s gap is reported as
 * stalled even when the limit has also passed. delivery_time_limit derives that limit from the
 * number of copies.
 */
#include "bench/deskhub/delivery_wait.h"

#include <thread>

namespace fanout {

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Nothing at all for this long while copies are outstanding: they are lost.
constexpr auto stall_limit = 10s;
// The pause between passes, so a finished phase is noticed at most about this long after its last
// frame arrives.
constexpr auto poll_interval = 2ms;
// The time limit: a floor, plus one second per this many copies (today's
// relay delivers some 300 000 copies/s, so this leaves room several times
// over).
constexpr auto base_time_limit = 20s;
constexpr std::size_t copies_per_second_allowed = 50000;

std::string receiver_label(std::size_t i, std::size_t n) {
  return "receiver " + std::to_string(i + 1) + " of " + std::to_string(n);
}

std::string seconds_text(clock_type::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

}  // namespace

std::chrono::milliseconds delivery_time_limit(std::size_t copies) {
  // Integer milliseconds: 1 000 000 copies give 1 000 000 * 1000 / 50 000 = 20 000 ms, 40 s in
  // all, while 100 copies add only 2 ms.
  return base_time_limit + std::chrono::milliseconds(copies * 1000 / copies_per_second_allowed);
}

delivery_t wait_delivered(receiver_pool_t& pool, int phase, std::size_t expected,
                          std::chrono::milliseconds time_limit) {
  auto& receivers = pool.receivers();
  const auto start = clock_type::now();
  auto last_progress = start;
  std::size_t last_total = 0;
  for (;;) {
    // least starts at expected, so a pool with no receivers returns complete at once, and
    // short_one changes only for a receiver below expected.
    std::size_t total = 0, short_one = 0, least = expected;
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      const receiver_t& r = *receivers[i];
      if (r.faulted())
        return {delivery_t::fault, receiver_label(i, receivers.size()) + ": " + describe(r.fault())};
      const std::size_t got = r.count(phase);
      // A connection that ended short can never catch up, so this is reported at once instead of
      // after the stall limit.
      if (got < expected && r.ended())
        return {delivery_t::stalled, receiver_label(i, receivers.size()) + ": phase " +
                                         phase_name(phase) + ": expected seq " +
                                         std::to_string(got) + ", its connection ended (" +
                                         r.end_reason() + ")"};
      total += got;
      if (got < least) {
        least = got;
        short_one = i;
      }
    }
    if (least >= expected) return {};
    const auto now = clock_type::now();
    // Progress is judged on the sum over all receivers, so one receiver still receiving keeps the
    // stall clock from running even while another is stuck.
    if (total != last_total) {
      last_total = total;
      last_progress = now;
    }
    const std::string counts = std::to_string(least) + " of " + std::to_string(expected);
    if (now - last_progress >= stall_limit) {
      return {delivery_t::stalled, receiver_label(short_one, receivers.size()) + ": phase " +
                                       phase_name(phase) + ": expected seq " +
                                       std::to_string(least) + ", got nothing for " +
                                       seconds_text(stall_limit) + " (" + counts + " arrived)"};
    }
    if (now - start >= time_limit)
      return {delivery_t::time_limit, "phase " + std::string(phase_name(phase)) +
                                          " incomplete after " + seconds_text(now - start) +
                                          ": slowest " + receiver_label(short_one, receivers.size()) +
                                          " got " + counts};
    std::this_thread::sleep_for(poll_interval);
  }
}

}  // namespace fanout
