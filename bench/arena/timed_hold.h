#pragma once

// A db_hold_t taken at a set moment and committed a set time later, from a
// thread of its own, so that the caller's steady stream of requests goes on
// meanwhile. After the commit it runs `after_commit` on the same thread.
//
//   bench_arena::timed_hold_t hold(path, at, std::chrono::seconds(10), [] { ... });
//   ... while (!hold.done()) ...
//   auto t = hold.times();                // once done
//
// Ends early (rolled back) on a signal or when it goes away.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "bench/arena/probe_log.h"

namespace bench_arena {

struct hold_times_t {
  bool ok = false;
  std::string error;
  // Asked for the lock, got it, committed.
  time_point_t asked;
  time_point_t taken;
  time_point_t released;
};

class timed_hold_t {
 public:
  timed_hold_t(std::string path, time_point_t at, std::chrono::steady_clock::duration length,
               std::function<void()> after_commit);
  ~timed_hold_t();
  timed_hold_t(const timed_hold_t&) = delete;
  timed_hold_t& operator=(const timed_hold_t&) = delete;

  // Committed (or failed) and after_commit has returned.
  bool done() const { return done_; }
  // Committed: the moment the commit returned.
  bool released() const { return released_; }
  // Read once done().
  const hold_times_t& times() const { return times_; }

 private:
  void run(const std::string& path, time_point_t at, std::chrono::steady_clock::duration length,
           const std::function<void()>& after_commit);
  // Sleeps until t in short steps; false when told to stop first.
  bool sleep_until(time_point_t t) const;

  hold_times_t times_;
  std::atomic<bool> released_{false};
  std::atomic<bool> done_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace bench_arena
