#pragma once

#include <chrono>
#include <cstdint>
#include <utility>

namespace network {

// Caps the lines one source writes about one kind of fault: the first
// lines_per_second lines of each second are written, the rest are only
// counted, and the count is handed back to be reported once its second has
// ended, or when the source goes. A peer sending nothing but bad frames then
// costs a few dozen lines a second instead of one line per frame.
//
//   std::uint64_t ended = 0;
//   const bool write = limiter.admit(clock::now(), ended);
//   if (ended) report(ended);              // lines held back in the last second
//   if (write) write the line;
//   ...
//   report(limiter.take_ended_now());      // any later event of the source
//   report(limiter.take());                // when the source goes
//
// No lock: one source, one thread. Costs a clock reading per line.
class line_limiter_t {
 public:
  using clock = std::chrono::steady_clock;

  // Lines written per second; also what a burst of bad input shows in full.
  static constexpr std::uint32_t lines_per_second = 20;

  // Whether the next line is written; it is counted when not. ended receives
  // the count held back in a second that is over (0 when none), to be
  // reported before this line.
  bool admit(clock::time_point now, std::uint64_t& ended) {
    ended = 0;
    if (written_ == 0 || now - second_start_ >= std::chrono::seconds(1)) {
      ended = std::exchange(held_, 0);
      second_start_ = now;
      written_ = 0;
    }
    if (written_ < lines_per_second) {
      ++written_;
      return true;
    }
    ++held_;
    return false;
  }

  // True when lines were held back and not reported yet: a cheap test before
  // reading the clock.
  bool holding() const { return held_ != 0; }

  // The count held back, when its second is over (then reset); 0 otherwise.
  std::uint64_t take_ended(clock::time_point now) {
    if (held_ == 0 || now - second_start_ < std::chrono::seconds(1)) return 0;
    return std::exchange(held_, 0);
  }

  // The same at any later event of the source, such as its next input of any
  // kind: reads the clock only while lines are held back.
  std::uint64_t take_ended_now() { return held_ == 0 ? 0 : take_ended(clock::now()); }

  // The count held back, whatever its second (then reset): when the source goes.
  std::uint64_t take() { return std::exchange(held_, 0); }

 private:
  clock::time_point second_start_{};
  // Lines written since second_start_; 0 before the first line.
  std::uint32_t written_ = 0;
  // Lines not written and not reported yet.
  std::uint64_t held_ = 0;
};

}  // namespace network
