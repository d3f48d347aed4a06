/*
 * Runs a second SQLite connection on its own thread that takes and releases the service's database
 * file between start and end. run draws each hold's kind and length from a seeded generator,
 * places the long write holds at fixed shares of the span, and waits a random gap scaled to the
 * hold. hold begins a transaction, sleeps, commits and adds to sum. The constructor starts the
 * thread; stop joins it, after which summary can be read.
 */
#include "bench/arena/churn_holds.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <utility>

#include "bench/arena/arena_copy.h"

namespace bench_arena::churn {

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The share of the time held: gaps average 0.43/0.57 of the holds.
constexpr double held_share = 0.57;
// Half the ordinary holds are writes; lengths are drawn evenly between least and most seconds.
constexpr double write_share = 0.5;
constexpr double write_least = 0.05;
constexpr double write_most = 8;
constexpr double read_least = 0.2;
constexpr double read_most = 2;
// Where in the span the two long holds begin.
constexpr double long_at[] = {0.3, 0.6};
// A service's write under way when a hold begins; readers when it commits.
constexpr milliseconds begin_wait(2000);
constexpr milliseconds commit_wait(5000);
constexpr milliseconds sleep_step(10);

double seconds(clock_type::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

struct holds_t::impl {
  std::string path;
  time_point_t start;
  time_point_t end;
  unsigned seed;
  bool long_ones;
  std::atomic<bool> stopping{false};
  holds_summary_t sum;
  sqlite3* db = nullptr;
  std::thread thread;

  // Sleeps in steps of at most 10 ms so stopping or interrupted ends the wait quickly; false when
  // ended that way.
  bool sleep_until(time_point_t t) const {
    for (;;) {
      if (stopping || interrupted) return false;
      const auto now = clock_type::now();
      if (now >= t) return true;
      std::this_thread::sleep_for(std::min<clock_type::duration>(t - now, sleep_step));
    }
  }

  // Each call sets its own busy timeout, so BEGIN waits up to 2 s and COMMIT up to 5 s for the
  // lock. Only the first error text is kept.
  bool exec(const char* sql, milliseconds wait) {
    sqlite3_busy_timeout(db, static_cast<int>(wait.count()));
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    if (sum.first_error.empty()) sum.first_error = std::string(sql) + ": " + sqlite3_errmsg(db);
    return false;
  }

  // One hold of `length` seconds; false when it could not take the file.
  bool hold(bool write, double length) {
    // A plain BEGIN takes no lock by itself; the SELECT takes the read lock, kept until COMMIT.
    const bool begun = write ? exec("BEGIN IMMEDIATE", begin_wait)
                             : exec("BEGIN", begin_wait) &&
                                   exec("SELECT count(*) FROM prizelog", begin_wait);
    if (!begun) {
      // If BEGIN worked but the SELECT failed, a transaction is open; rolling back lets the next
      // hold start outside one.
      if (sqlite3_get_autocommit(db) == 0) exec("ROLLBACK", begin_wait);
      ++sum.refused;
      return false;
    }
    const auto taken = clock_type::now();
    const auto until = std::min(taken + std::chrono::duration_cast<clock_type::duration>(
                                            std::chrono::duration<double>(length)),
                                end);
    // A hold cut short by stop still commits below.
    sleep_until(until);
    if (!exec("COMMIT", commit_wait)) exec("ROLLBACK", commit_wait);
    const double held = seconds(clock_type::now() - taken);
    if (write) {
      ++sum.writes;
      sum.write_seconds += held;
    } else {
      ++sum.reads;
      sum.read_seconds += held;
    }
    return true;
  }

  void run() {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sum.first_error = "cannot open " + path;
      sqlite3_close(db);
      return;
    }
    std::mt19937 rng(seed * 7 + 3);
    std::uniform_real_distribution<double> unit(0, 1);
    const double span = seconds(end - start);
    std::size_t next_long = long_ones ? 0 : std::size(long_at);
    time_point_t at = start;
    while (sleep_until(at) && clock_type::now() < end) {
      const double elapsed = seconds(clock_type::now() - start);
      // Long holds start at the first draw past 30% and 60% of the span, at 45 s and 90 s for 150
      // s; next_long starting at the array size turns them off.
      const bool is_long = next_long < std::size(long_at) && elapsed >= long_at[next_long] * span;
      const bool write = is_long || unit(rng) < write_share;
      const double length =
          is_long ? long_write_hold_seconds
          : write ? write_least + unit(rng) * (write_most - write_least)
                  : read_least + unit(rng) * (read_most - read_least);
      if (is_long) ++next_long;
      // A long hold that could not take the file is used up but not counted.
      if (hold(write, length) && is_long) ++sum.long_writes;
      // The factor 0.5 to 1.5 averages 1, so the gap averages 0.43/0.57 of the hold: after a 2 s
      // hold, 0.75 to 2.26 s.
      const double gap = length * (1 - held_share) / held_share * (0.5 + unit(rng));
      at = clock_type::now() + std::chrono::duration_cast<clock_type::duration>(
                                   std::chrono::duration<double>(gap));
    }
    // Clamped to end, since the last commit may finish after it.
    sum.span_seconds = seconds(std::min(clock_type::now(), end) - start);
    sqlite3_close(db);
  }
};

holds_t::holds_t(std::string path, time_point_t start, time_point_t end, unsigned seed,
                 bool long_ones)
    : impl_(std::make_unique<impl>()) {
  impl_->path = std::move(path);
  impl_->start = start;
  impl_->end = end;
  impl_->seed = seed;
  impl_->long_ones = long_ones;
  // The fields are all set before the thread starts, so run reads them without a lock.
  impl_->thread = std::thread([this] { impl_->run(); });
}

holds_t::~holds_t() { stop(); }

void holds_t::stop() {
  impl_->stopping = true;
  if (impl_->thread.joinable()) impl_->thread.join();
}

// sum is written by the thread without a lock, so this copy is consistent only after stop.
holds_summary_t holds_t::summary() const { return impl_->sum; }

}  // namespace bench_arena::churn
