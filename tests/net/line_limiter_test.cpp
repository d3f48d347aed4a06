/*
 * Replays scripted steps against line_limiter_t, each at an exact time given as an offset from one
 * start instant. A lines step calls admit once per asked line, summing the lines let through and
 * the counts of ended seconds handed back through its out parameter; take_ended and take steps
 * check the counts they return. The cases pin twenty written lines per second, a second that
 * begins at its first line rather than on the clock, and each held count coming back exactly once.
 */
#include "framework/net/line_limiter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using network::line_limiter_t;
using ms = std::chrono::milliseconds;

// One step of a case: at a time (ms after the start), lines asked for
// (written, and held back), or a count taken.
struct step_t {
  enum kind_t { lines, take_ended, take } kind;
  int at_ms;
  std::uint32_t count;       // lines: lines asked for
  std::uint32_t written;     // lines: how many of them are written
  // For a lines step this is the sum of every ended count that admit handed back during the step,
  // not the number held back in it.
  std::uint64_t reported;    // lines: count of an ended second handed back first;
                             // take_ended, take: the count taken
};

struct case_t {
  std::string name;
  std::vector<step_t> steps;
};

TEST(line_limiter, writes_twenty_a_second_and_hands_back_every_count_once) {
  using s = step_t;
  // In the flood case, 1000 lines at 0 ms give 20 written and 980 held; the first admit at 1000 ms
  // hands back those 980 and opens a new second, and so again at 2000 ms, while take at 2500 ms
  // returns the 980 of the still-open second.
  const case_t cases[] = {
      {"a burst: twenty written, the rest held until taken",
       {{s::lines, 0, 25, 20, 0}, {s::take_ended, 999, 0, 0, 0}, {s::take, 999, 0, 0, 5},
        {s::take, 999, 0, 0, 0}}},
      {"the count comes before the first line of the next second",
       {{s::lines, 0, 30, 20, 0}, {s::lines, 999, 1, 0, 0}, {s::lines, 1000, 1, 1, 11},
        {s::take, 1000, 0, 0, 0}}},
      {"a second starts at its first line, not on the clock's second",
       {{s::lines, 500, 20, 20, 0}, {s::lines, 1200, 3, 0, 0}, {s::take_ended, 1499, 0, 0, 0},
        {s::take_ended, 1500, 0, 0, 3}, {s::take_ended, 5000, 0, 0, 0}}},
      {"a count taken when its second ended is not handed back again",
       {{s::lines, 0, 21, 20, 0}, {s::take_ended, 1000, 0, 0, 1}, {s::lines, 1001, 21, 20, 0},
        {s::take, 1001, 0, 0, 1}}},
      {"a quiet source writes every line",
       {{s::lines, 0, 5, 5, 0}, {s::lines, 1000, 20, 20, 0}, {s::lines, 3000, 20, 20, 0},
        {s::take, 3000, 0, 0, 0}}},
      {"a flood over many seconds: twenty a second, one count per second",
       {{s::lines, 0, 1000, 20, 0}, {s::lines, 1000, 1000, 20, 980}, {s::lines, 2000, 1000, 20, 980},
        {s::take, 2500, 0, 0, 980}}},
  };
  // Taking a single real instant and adding offsets lets the limiter see exact times without the
  // test ever sleeping.
  const auto start = line_limiter_t::clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    line_limiter_t limiter;
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.at_ms);
      const auto now = start + ms(step.at_ms);
      switch (step.kind) {
        case step_t::lines: {
          std::uint32_t written = 0;
          std::uint64_t reported = 0;
          for (std::uint32_t i = 0; i < step.count; ++i) {
            // The out value is reset before every call, so only what admit itself puts there is
            // summed into reported.
            std::uint64_t ended = 0;
            written += limiter.admit(now, ended);
            reported += ended;
          }
          EXPECT_EQ(written, step.written);
          EXPECT_EQ(reported, step.reported);
          // holding must be true exactly when this step held back at least one of its lines, as at
          // 999 ms in the second case.
          EXPECT_EQ(limiter.holding(), written < step.count);
          break;
        }
        case step_t::take_ended:
          EXPECT_EQ(limiter.take_ended(now), step.reported);
          break;
        case step_t::take:
          EXPECT_EQ(limiter.take(), step.reported);
          // Once take has returned a count, the limiter holds nothing, so that count cannot be
          // handed back a second time.
          EXPECT_FALSE(limiter.holding());
          break;
      }
    }
  }
}

}  // namespace
