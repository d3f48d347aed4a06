#pragma once

// Send and arrival times of numbered probes (matches, queries), written
// from several threads, and the longest delays over a span of time.
//
//   bench_arena::probe_log_t matches;
//   auto n = matches.sent();                // just before sending probe n
//   matches.arrived(n);                     // where its answer shows up
//   auto worst = bench_arena::longest_overlapping(matches.spans(), from, to, now);

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace bench_arena {

using time_point_t = std::chrono::steady_clock::time_point;

struct span_t {
  time_point_t sent;
  time_point_t arrived;
  bool done = false;
};

class probe_log_t {
 public:
  // Takes the send time and returns the probe's number (0, 1, ...).
  std::uint64_t sent();
  // The first arrival of a number counts; unknown numbers are ignored.
  void arrived(std::uint64_t number);
  std::vector<span_t> spans() const;
  std::size_t count() const;
  // Probes sent and not answered yet.
  std::size_t unanswered() const;

 private:
  mutable std::mutex mutex_;
  std::vector<span_t> spans_;
};

struct longest_t {
  double seconds = 0;
  std::size_t probes = 0;
  // Probes still unanswered at `now`; each counts as answered at now.
  std::size_t pending = 0;
};

// Over the probes in flight at some moment of [from, to].
longest_t longest_overlapping(const std::vector<span_t>& spans, time_point_t from, time_point_t to,
                              time_point_t now);
// Over the probes answered before `from` or sent after `to`.
longest_t longest_outside(const std::vector<span_t>& spans, time_point_t from, time_point_t to);

// The end of the stall that begins at `from`: at least from + shortest,
// and later as long as a probe sent before it was answered after it.
time_point_t stall_end(const std::vector<std::vector<span_t>>& kinds, time_point_t from,
                       std::chrono::steady_clock::duration shortest);

// The longest delays of matches and queries in the window that a stall
// starting at `from` makes (see stall_end), and at other times.
struct delays_t {
  double window_seconds = 0;
  longest_t matches_during;
  longest_t matches_outside;
  longest_t queries_during;
  longest_t queries_outside;
};
delays_t delays_around(const probe_log_t& matches, const probe_log_t& queries, time_point_t from,
                       std::chrono::steady_clock::duration shortest);

// Seconds of a duration, for printing.
double seconds_of(std::chrono::steady_clock::duration d);

// "met" or "MISSED", after an aim.
const char* verdict(bool met);
// "0.012 s", with the probes still unanswered in brackets.
std::string figure(const longest_t& l);

}  // namespace bench_arena
