/*
 * Records each probe's send and arrival times under one mutex and turns copies of them into
 * longest-delay figures. sent appends a span whose index is the probe's number, and arrived marks
 * that span once. delays_around copies both logs, finds the stall's end from both kinds together,
 * then measures each kind inside and outside that window.
 */
#include "bench/arena/probe_log.h"

#include <algorithm>
#include <cstdio>

namespace bench_arena {

std::uint64_t probe_log_t::sent() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The number is the index, so push and index are taken under one lock and numbers run densely
  // from 0.
  spans_.push_back(span_t{std::chrono::steady_clock::now(), {}, false});
  return spans_.size() - 1;
}

void probe_log_t::arrived(std::uint64_t number) {
  // The time is read before the lock, so waiting on the mutex adds nothing to the delay.
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  // A second arrival keeps the first time; numbers never sent are dropped.
  if (number >= spans_.size() || spans_[number].done) return;
  spans_[number].arrived = now;
  spans_[number].done = true;
}

std::vector<span_t> probe_log_t::spans() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy lets callers scan without holding the lock while probes keep arriving.
  return spans_;
}

std::size_t probe_log_t::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return spans_.size();
}

std::size_t probe_log_t::unanswered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(spans_.begin(), spans_.end(), [](const span_t& s) { return !s.done; }));
}

double seconds_of(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

namespace {

void take(longest_t& out, const span_t& s, time_point_t end) {
  ++out.probes;
  if (!s.done) ++out.pending;
  out.seconds = std::max(out.seconds, seconds_of(end - s.sent));
}

}  // namespace

longest_t longest_overlapping(const std::vector<span_t>& spans, time_point_t from, time_point_t to,
                              time_point_t now) {
  longest_t out;
  for (const auto& s : spans) {
    // A probe still unanswered counts as ending at now, so it overlaps any window it was sent
    // into.
    const time_point_t end = s.done ? s.arrived : now;
    // E.g. sent 1 s before from and answered 0.2 s after it: it counts with 1.2 s.
    if (s.sent <= to && end >= from) take(out, s, end);
  }
  return out;
}

longest_t longest_outside(const std::vector<span_t>& spans, time_point_t from, time_point_t to) {
  longest_t out;
  for (const auto& s : spans)
    if (s.done && (s.arrived < from || s.sent > to)) take(out, s, s.arrived);
  return out;
}

time_point_t stall_end(const std::vector<std::vector<span_t>>& kinds, time_point_t from,
                       std::chrono::steady_clock::duration shortest) {
  // E.g. with shortest 2 s, a query sent at 1.9 s and answered at 3.0 s moves the end to 3.0, then
  // a match sent at 2.5 s and answered at 3.4 s moves it to 3.4.
  time_point_t end = from + shortest;
  // Each pass takes in the answers of the probes sent before the end found
  // so far; it stops once the service answers again as soon as asked.
  for (bool moved = true; moved;) {
    moved = false;
    for (const auto& spans : kinds)
      for (const auto& s : spans)
        if (s.done && s.sent <= end && s.arrived > end) {
          end = s.arrived;
          moved = true;
        }
  }
  return end;
}

delays_t delays_around(const probe_log_t& matches, const probe_log_t& queries, time_point_t from,
                       std::chrono::steady_clock::duration shortest) {
  const auto now = std::chrono::steady_clock::now();
  const auto m = matches.spans();
  const auto q = queries.spans();
  // Both kinds are passed together, so a slow query lengthens the window for matches too.
  const auto end = stall_end({m, q}, from, shortest);
  delays_t out;
  out.window_seconds = seconds_of(end - from);
  out.matches_during = longest_overlapping(m, from, end, now);
  out.matches_outside = longest_outside(m, from, end);
  out.queries_during = longest_overlapping(q, from, end, now);
  out.queries_outside = longest_outside(q, from, end);
  return out;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

std::string figure(const longest_t& l) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f s", l.seconds);
  return l.pending > 0 ? std::string(text) + " (" + std::to_string(l.pending) + " unanswered)"
                       : std::string(text);
}

}  // namespace bench_arena
