/*
 * Takes a database hold at a chosen moment on a thread of its own. It waits until at, begins the
 * hold (up to 2 s), keeps it for length, then commits (up to 5 s), recording the asked, taken and
 * released times. after_commit runs only after a successful commit, once the hold is gone. The
 * destructor sets stopping_ and joins, which cuts any wait short.
 */
#include "bench/arena/timed_hold.h"

#include <algorithm>
#include <utility>

#include "bench/arena/arena_copy.h"
#include "bench/arena/db_hold.h"

namespace bench_arena {

namespace {

using std::chrono::milliseconds;

// The service's own write under way when the lock is asked for; longer
// means something of the service holds the file.
constexpr milliseconds begin_wait(2000);
// Readers of the service finishing before the commit can write.
constexpr milliseconds commit_wait(5000);
constexpr milliseconds sleep_step(10);

}  // namespace

timed_hold_t::timed_hold_t(std::string path, time_point_t at,
                           std::chrono::steady_clock::duration length,
                           std::function<void()> after_commit)
    : thread_([this, path = std::move(path), at, length, fn = std::move(after_commit)] {
        run(path, at, length, fn);
      }) {}

timed_hold_t::~timed_hold_t() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

// Sleeps in steps of at most 10 ms, so a stop or interrupt is seen within one step. It returns
// false in that case.
bool timed_hold_t::sleep_until(time_point_t t) const {
  for (;;) {
    if (stopping_ || interrupted) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= t) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(t - now, sleep_step));
  }
}

void timed_hold_t::run(const std::string& path, time_point_t at,
                       std::chrono::steady_clock::duration length,
                       const std::function<void()>& after_commit) {
  {
    db_hold_t hold(path);
    if (sleep_until(at)) {
      times_.asked = std::chrono::steady_clock::now();
      if (hold.begin(begin_wait)) {
        times_.taken = std::chrono::steady_clock::now();
        if (sleep_until(times_.taken + length) && hold.commit(commit_wait)) {
          times_.released = std::chrono::steady_clock::now();
          times_.ok = true;
          released_ = true;
        }
      }
    }
    times_.error = hold.error();
    // A failed run with no error from the hold was cut short by a stop or interrupt.
    if (!times_.ok && times_.error.empty()) times_.error = "interrupted";
  }
  if (times_.ok && after_commit) after_commit();
  // Set last, after after_commit has returned.
  done_ = true;
}

}  // namespace bench_arena
