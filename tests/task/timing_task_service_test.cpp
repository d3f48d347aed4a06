/*
 * Exercises task::timing_task_service_t through add, start, cancel and stop, expecting tasks to
 * run in due order on one worker thread, and a task's returned tick count to re-arm it, with 0
 * ending it. Due times are absolute counts of 100 ns ticks since the system clock's epoch, while
 * elapsed time is measured with steady_clock. recorder_t collects the service's log lines and the
 * events tasks note, and every check waits on it with a five-second deadline rather than sleeping.
 * later_task_runs acts as a fence: because tasks run in due order, its run shows every earlier-due
 * task has had its turn.
 */
#include "framework/task/timing_task_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// now_ticks counts in units of 1/10,000,000 s (100 ns), so a millisecond is 10,000 ticks; 200 *
// ticks_per_ms is 2,000,000 ticks.
constexpr std::int64_t ticks_per_ms = 10000;
// Bounds every wait, so a failing check returns false after 5 s instead of hanging the test run.
constexpr auto deadline = 5s;

// System clock rather than steady_clock, since due times are absolute; the system clock can be
// adjusted, so the tests measure durations with clock_type instead.
std::int64_t now_ticks() {
  return std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Records log lines and runs; every check waits on a condition with a deadline.
class recorder_t {
 public:
  // The callback captures this, so the recorder must outlive the service; every test declares rec
  // before service so the service is destroyed first.
  log_callback_t log() {
    return [this](logger::level_t level, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(level, text);
      // Notifying under the lock wakes any wait_line caller to recount.
      cv_.notify_all();
    };
  }

  void note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(what);
    cv_.notify_all();
  }

  template <typename Pred>
  bool wait(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    // pred runs with mutex_ held, so it reads lines_ and events_ directly; calling events() or
    // count_lines from it would relock the non-recursive mutex and deadlock.
    return cv_.wait_for(lock, deadline, [&] { return pred(); });
  }

  bool wait_events(std::size_t n) {
    return wait([&] { return events_.size() >= n; });
  }

  std::size_t count_lines(logger::level_t level, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), std::make_pair(level, text)));
  }

  bool wait_line(logger::level_t level, const std::string& text, std::size_t n = 1) {
    return wait([&] {
      return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(),
                                                 std::make_pair(level, text))) >= n;
    });
  }

  // Returns a copy, so callers can inspect it after the lock is released.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<logger::level_t, std::string>> lines_;
  std::vector<std::string> events_;
};

// Adds a task due in ms that only notes "fence", and waits until it has run.
// All tasks share one worker and run in due order, so once it has run,
// whatever was due before it has had its turn.
bool later_task_runs(task::timing_task_service_t& service, recorder_t& rec, int ms) {
  // Taken before the add, so the wait below is for one event more than already recorded.
  const std::size_t before = rec.events().size();
  service.add(now_ticks() + ms * ticks_per_ms, [&rec] {
    rec.note("fence");
    // Returning 0 keeps the fence from running again.
    return std::int64_t{0};
  });
  return rec.wait_events(before + 1);
}

TEST(timing_task_service, first_run_waits_for_its_absolute_time) {
  recorder_t rec;
  task::timing_task_service_t service(rec.log());
  ASSERT_TRUE(service.start());
  auto added = clock_type::now();
  clock_type::time_point ran;
  service.add(now_ticks() + 200 * ticks_per_ms, [&] {
    // ran is written on the worker and read only after wait_events, which takes the recorder's
    // mutex after note released it, so the write is visible.
    ran = clock_type::now();
    rec.note("run");
    return std::int64_t{0};
  });
  ASSERT_TRUE(rec.wait_events(1));
  // The 10 ms slack allows for the system clock used for the due time and steady_clock not
  // agreeing exactly.
  EXPECT_GE(ran - added, 190ms);
  service.stop();
}

TEST(timing_task_service, past_first_run_after_start_runs_at_once) {
  recorder_t rec;
  task::timing_task_service_t service(rec.log());
  service.start();
  // Due a second in the past, and the service has already started.
  service.add(now_ticks() - 1000 * ticks_per_ms, [&] {
    rec.note("run");
    return std::int64_t{0};
  });
  EXPECT_TRUE(rec.wait_events(1));
  service.stop();
}

TEST(timing_task_service, tasks_added_before_start_wait_for_it_then_run_in_expiry_order) {
  recorder_t rec;
  task::timing_task_service_t service(rec.log());
  const std::int64_t now = now_ticks();
  // Added as c, a, b but due at -1 s, -3 s and -2 s, so due order, not insertion order, gives a,
  // b, c.
  for (auto [name, ms] : {std::pair<const char*, int>{"c", -1000}, {"a", -3000}, {"b", -2000}}) {
    service.add(now + ms * ticks_per_ms, [&rec, name = std::string(name)] {
      rec.note(name);
      return std::int64_t{0};
    });
  }
  // No worker yet, so nothing can have run.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(rec.events().empty());

  service.start();
  ASSERT_TRUE(rec.wait_events(3));
  EXPECT_EQ(rec.events(), (std::vector<std::string>{"a", "b", "c"}));
  service.stop();
}

// Each run takes 20 ms and asks for 50 ms; counted from the run's start, the next start would come
// 30 ms after the end, which the 49 ms check rejects.
TEST(timing_task_service, returned_interval_counts_from_the_end_of_each_run) {
  recorder_t rec;
  task::timing_task_service_t service(rec.log());
  service.start();
  std::vector<clock_type::time_point> starts;
  std::vector<clock_type::time_point> ends;
  service.add(now_ticks(), [&]() -> std::int64_t {
    starts.push_back(clock_type::now());
    std::this_thread::sleep_for(20ms);  // the run's own length
    ends.push_back(clock_type::now());
    rec.note("run");
    // starts.size() is 1 to 4 after the push, so runs one to three re-arm and the fourth returns
    // 0, giving exactly four runs.
    return starts.size() < 4 ? 50 * ticks_per_ms : 0;
  });
  ASSERT_TRUE(rec.wait_events(4));
  service.stop();
  ASSERT_EQ(starts.size(), 4u);
  for (std::size_t i = 1; i < starts.size(); ++i) {
    EXPECT_GE(starts[i] - ends[i - 1], 49ms) << "run " << i;
  }
}

TEST(timing_task_service, task_returning_zero_runs_once_and_can_still_be_cancelled) {
  recorder_t rec;
  task::timing_task_service_t service(rec.log());
  service.start();
  std::atomic<int> runs{0};
  // The handle is kept past the task's single run to cancel it afterwards.
  auto handle = service.add(now_ticks(), [&] {
    ++runs;
    return std::int64_t{0};
  });
  // The fence is due 150 ms after the task, so its run means the task was due and had its turn.
  ASSERT_TRUE(later_task_runs(service, rec, 150));
  EXPECT_EQ(runs.load(), 1);
  service.cancel(handle);
  // The second cancel of the same, already finished handle must also do nothing.
  service.cancel(handle);
  service.stop();
  EXPECT_EQ(runs.load(), 1);
}

TEST(timing_task_service, cancelled_waiting_task_never_runs_and_logs_debug) {
  recorder_t rec;
  task::timing_task_service_t service(rec.log());
  service.start();
  std::atomic<int> runs{0};
  // Due 100 ms ahead and cancelled before then; the fence at 200 ms is past that due time, so a
  // missed cancel would show as runs == 1.
  auto handle = service.add(now_ticks() + 100 * ticks_per_ms, [&] {
    ++runs;
    return std::int64_t{0};
  });
  service.cancel(handle);
  EXPECT_TRUE(rec.wait_line(logger::debug, "cancel timer..."));
  ASSERT_TRUE(later_task_runs(service, rec, 200));
  service.stop();
  EXPECT_EQ(runs.load(), 0);
}

TEST(timing_task_service, cancel_of_empty_or_repeated_handle_is_harmless) {
  recorder_t rec;
  task::timing_task_service_t service(rec.log());
  service.cancel(nullptr);
  auto handle = service.add(now_ticks() + 60000 * ticks_per_ms, [] { return std::int64_t{0}; });
  service.cancel(handle);
  service.cancel(handle);
  service.start();
  service.stop();
}

// Cancels while the task is inside its run; its return of 1 tick would make it due again at once,
// so a second run would mean the cancel was lost.
TEST(timing_task_service, cancel_during_a_run_keeps_the_task_from_being_armed_again) {
  recorder_t rec;
  task::timing_task_service_t service(rec.log());
  service.start();
  std::atomic<int> runs{0};
  std::mutex m;
  std::condition_variable cv;
  bool running = false;
  bool cancelled = false;
  auto handle = service.add(now_ticks(), [&] {
    ++runs;
    std::unique_lock<std::mutex> lock(m);
    running = true;
    cv.notify_all();
    // The deadline bounds the block if the test fails before setting cancelled.
    cv.wait_for(lock, deadline, [&] { return cancelled; });
    return std::int64_t{1};  // would run again at once
  });
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, deadline, [&] { return running; }));
  }
  service.cancel(handle);
  {
    std::lock_guard<std::mutex> lock(m);
    cancelled = true;
    cv.notify_all();
  }
  ASSERT_TRUE(later_task_runs(service, rec, 100));
  service.stop();
  EXPECT_EQ(runs.load(), 1);
}

TEST(timing_task_service, task_may_cancel_itself) {
  recorder_t rec;
  task::timing_task_service_t service(rec.log());
  service.start();
  std::atomic<int> runs{0};
  std::shared_ptr<task::timer_handle_t> self;
  std::mutex m;
  // The test holds m across add, so if the worker starts the task before self is assigned, the
  // task blocks on m until unlock.
  std::unique_lock<std::mutex> hold(m);  // the task waits until self is set
  self = service.add(now_ticks(), [&] {
    std::lock_guard<std::mutex> lock(m);
    ++runs;
    // Cancels through its own handle from inside the run; the returned 1 tick would otherwise
    // re-arm it at once.
    service.cancel(self);
    return std::int64_t{1};
  });
  hold.unlock();
  ASSERT_TRUE(later_task_runs(service, rec, 100));
  service.stop();
  EXPECT_EQ(runs.load(), 1);
}

TEST(timing_task_service, throwing_task_is_logged_and_the_service_goes_on) {
  struct thrower_t {
    const char* kind;
    timing_task_t task;
  };
  // A std exception, a non-exception throw and an empty task are all expected to produce the same
  // error line.
  const std::vector<thrower_t> throwers = {
      {"std exception", [] () -> std::int64_t { throw std::runtime_error("boom"); }},
      {"other exception", [] () -> std::int64_t { throw 42; }},
      {"empty task", timing_task_t{}},
  };
  for (const auto& t : throwers) {
    SCOPED_TRACE(t.kind);
    recorder_t rec;
    task::timing_task_service_t service(rec.log());
    service.start();
    service.add(now_ticks(), t.task);
    EXPECT_TRUE(rec.wait_line(logger::error, "timing task capture unknown exception"));
    // Other tasks still run; the thrower waits its preset minute.
    EXPECT_TRUE(later_task_runs(service, rec, 50));
    // Exactly one error line: the failed task is not retried within the fence's 50 ms.
    EXPECT_EQ(rec.count_lines(logger::error, "timing task capture unknown exception"), 1u);
    service.stop();
  }
}

// Four tasks each run three times: 12 runs, none overlapping, all on one thread other than the
// caller's.
TEST(timing_task_service, all_tasks_run_one_at_a_time_on_one_thread) {
  recorder_t rec;
  task::timing_task_service_t service(rec.log());
  std::mutex m;
  std::vector<std::thread::id> threads;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 4; ++i) {
    // runs is an init-capture inside each mutable lambda, so each of the four tasks keeps its own
    // count.
    service.add(now_ticks(), [&, runs = 0]() mutable -> std::int64_t {
      // fetch_add returns the previous count, so non-zero means another task was still inside.
      if (inside.fetch_add(1) != 0) overlapped = true;
      std::this_thread::sleep_for(2ms);
      {
        std::lock_guard<std::mutex> lock(m);
        threads.push_back(std::this_thread::get_id());
      }
      inside.fetch_sub(1);
      rec.note("run");
      return ++runs < 3 ? 1 * ticks_per_ms : 0;
    });
  }
  // Started after all four are added, so all are due together when the worker begins.
  service.start();
  ASSERT_TRUE(rec.wait_events(12));
  service.stop();
  EXPECT_FALSE(overlapped.load());
  ASSERT_EQ(threads.size(), 12u);
  for (auto id : threads) EXPECT_EQ(id, threads.front());
  EXPECT_NE(threads.front(), std::this_thread::get_id());
}

// stop is called while the first task sleeps; it is expected to let that run finish, not re-arm it
// despite its 1-tick return, and never run the task due a minute later.
TEST(timing_task_service, stop_waits_for_a_running_task_and_ends_every_task) {
  recorder_t rec;
  task::timing_task_service_t service(rec.log());
  service.start();
  std::atomic<bool> finished{false};
  std::atomic<int> runs{0};
  service.add(now_ticks(), [&] {
    ++runs;
    rec.note("started");
    std::this_thread::sleep_for(100ms);
    finished = true;
    return std::int64_t{1};  // would run again at once
  });
  service.add(now_ticks() + 60000 * ticks_per_ms, [&] {
    ++runs;
    return std::int64_t{0};
  });
  ASSERT_TRUE(rec.wait_events(1));
  service.stop();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(runs.load(), 1);
  service.stop();  // a second stop is harmless
}

TEST(timing_task_service, stop_before_start_and_destruction_while_running) {
  recorder_t rec;
  {
    task::timing_task_service_t service(rec.log());
    service.add(now_ticks(), [] { return std::int64_t{0}; });
    service.stop();
  }
  std::shared_ptr<task::timer_handle_t> kept;
  {
    task::timing_task_service_t service(rec.log());
    service.start();
    kept = service.add(now_ticks() + 60000 * ticks_per_ms, [] { return std::int64_t{0}; });
    service.add(now_ticks(), [&] {
      rec.note("ran");
      // Keeps re-arming every 10 ms, so the service is destroyed with a task still scheduled.
      return std::int64_t{10 * ticks_per_ms};
    });
    ASSERT_TRUE(rec.wait_events(1));
    // Destroyed without stop: the worker is stopped and joined first.
  }
  // A handle kept past the service is still safe to drop.
  kept.reset();
}

}  // namespace
