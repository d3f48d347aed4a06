#pragma once

// A task that runs once a day at a local time of day on the wall clock.
//
//   task::add_daily_at(timing, 86280, task::local_time_of_day(now, 86280),
//                      [](std::int64_t due) { reset_for(due); });
//
// The timing-task service waits on the steady clock, from the end of each
// run: a long run, a wall clock corrected after start or one that drifts
// from the steady clock would move a fixed 24-hour rhythm for good. This
// task keeps its due moment instead and reads the wall clock each time it
// fires: before the due moment it only waits again; at or after it, it runs
// the job once for that moment and moves on to the next day's. Every wait,
// the first one after the add too, is at most max_daily_wait, so a step of
// the wall clock is noticed within it.
//
// A clock stepped forward past the due moment runs the job at the next look,
// once for all the days it skipped. A clock set back waits for the due
// moment again as long as the next one the clock reaches is no earlier than
// the one before it, the day whose job has run: no day's job runs twice (one
// minute back across 23:58 after the run, say, waits for the next day's). A
// clock set back further would leave the job waiting days for the old date:
// it then runs at the next due moment the clock reaches, for that moment.
//
// Times are seconds since 1970-01-01 UTC; a time of day is seconds after
// local midnight, read on the wall clock (23:58 is 23:58 on a day that
// changes to or from summer time too).

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>

namespace task {

class timing_task_service_t;
class timer_handle_t;

// Seconds since 1970-01-01 UTC.
using wall_clock_t = std::function<std::int64_t()>;
// The job of a daily task, given the moment it was due.
using daily_job_t = std::function<void(std::int64_t due)>;

// The longest wait between two looks at the wall clock.
constexpr std::int64_t max_daily_wait = 60;

// The system clock, in whole seconds.
std::int64_t system_seconds();

// second_of_day on the local date of t, days_later days on; -1 when t has
// no local date.
std::int64_t local_time_of_day(std::int64_t t, std::int64_t second_of_day, int days_later = 0);
// The first moment at second_of_day strictly after t.
std::int64_t next_time_of_day(std::int64_t t, std::int64_t second_of_day);
// The last moment at second_of_day not after t.
std::int64_t last_time_of_day(std::int64_t t, std::int64_t second_of_day);

// The task's state and one run; a timing task calls run().
class daily_at_t {
 public:
  // first_due: the first moment the job is due (a past one runs at the
  // first look). now: the wall clock; empty: the system clock.
  daily_at_t(std::int64_t second_of_day, std::int64_t first_due, daily_job_t job,
             wall_clock_t now = {});

  // Runs the job when it is due and returns the wait until the next look,
  // in 100-ns units. A job that throws keeps its due moment: the exception
  // leaves here, and the next look runs the job again.
  std::int64_t run();

  // The wait from the wall clock now until the next look, in 100-ns units:
  // at most max_daily_wait, never 0.
  std::int64_t wait() const;

  std::int64_t due() const { return due_; }

 private:
  std::int64_t wait_ticks(std::int64_t now) const;

  std::int64_t second_of_day_;
  std::int64_t due_;
  daily_job_t job_;
  wall_clock_t now_;
};

// Adds a daily_at_t to timing. Its first look comes at first_due or within
// max_daily_wait of the add, whichever is sooner, on the wall clock now.
std::shared_ptr<timer_handle_t> add_daily_at(timing_task_service_t& timing,
                                             std::int64_t second_of_day, std::int64_t first_due,
                                             daily_job_t job, wall_clock_t now = {});

}  // namespace task
