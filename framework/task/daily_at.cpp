#include "framework/task/daily_at.h"

#include <chrono>
#include <utility>

#include "framework/task/timing_task_service.h"

namespace task {

namespace {

constexpr std::int64_t ticks_per_second = 10000000;  // 100-ns units

}  // namespace

std::int64_t system_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t local_time_of_day(std::int64_t t, std::int64_t second_of_day, int days_later) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (localtime_r(&tt, &tm) == nullptr) return -1;
  tm.tm_mday += days_later;
  tm.tm_hour = static_cast<int>(second_of_day / 3600);
  tm.tm_min = static_cast<int>(second_of_day / 60 % 60);
  tm.tm_sec = static_cast<int>(second_of_day % 60);
  tm.tm_isdst = -1;  // summer time as the zone has it that day
  return static_cast<std::int64_t>(std::mktime(&tm));
}

std::int64_t next_time_of_day(std::int64_t t, std::int64_t second_of_day) {
  const std::int64_t today = local_time_of_day(t, second_of_day);
  return today > t ? today : local_time_of_day(t, second_of_day, 1);
}

std::int64_t last_time_of_day(std::int64_t t, std::int64_t second_of_day) {
  const std::int64_t today = local_time_of_day(t, second_of_day);
  return today <= t ? today : local_time_of_day(t, second_of_day, -1);
}

daily_at_t::daily_at_t(std::int64_t second_of_day, std::int64_t first_due, daily_job_t job,
                       wall_clock_t now)
    : second_of_day_(second_of_day),
      due_(first_due),
      job_(std::move(job)),
      now_(now ? std::move(now) : wall_clock_t(system_seconds)) {}

std::int64_t daily_at_t::run() {
  const std::int64_t now = now_();
  // Woken early: the steady clock ran ahead of the wall clock, or the wall
  // clock was set back.
  if (now < due_) {
    // Set back so far that the clock's next due moment lies before the one
    // whose job ran last: waiting for the old date could take days, so
    // follow the clock. Less than that waits, so no day's job runs twice.
    const std::int64_t next = next_time_of_day(now, second_of_day_);
    if (next > now && next < last_time_of_day(due_ - 1, second_of_day_)) due_ = next;
    return wait_ticks(now);
  }
  // Days missed in a row (a suspended machine, a clock set forward) run once,
  // for the latest of them.
  std::int64_t run_for = due_;
  if (next_time_of_day(due_, second_of_day_) <= now) run_for = last_time_of_day(now, second_of_day_);
  job_(run_for);
  due_ = next_time_of_day(run_for, second_of_day_);
  return wait_ticks(now_());
}

std::int64_t daily_at_t::wait() const { return wait_ticks(now_()); }

std::int64_t daily_at_t::wait_ticks(std::int64_t now) const {
  std::int64_t wait = due_ - now;
  if (wait > max_daily_wait) wait = max_daily_wait;
  // Already due again (a job that ran past the next day's moment): look
  // again at once rather than returning 0, which would end the task.
  if (wait < 0) wait = 0;
  return wait == 0 ? 1 : wait * ticks_per_second;
}

std::shared_ptr<timer_handle_t> add_daily_at(timing_task_service_t& timing,
                                             std::int64_t second_of_day, std::int64_t first_due,
                                             daily_job_t job, wall_clock_t now) {
  auto state = std::make_shared<daily_at_t>(second_of_day, first_due, std::move(job), std::move(now));
  // The first look too comes within max_daily_wait, on the task's own
  // clock: a wall clock stepped forward after the add is noticed in time.
  return timing.add(system_now_ticks() + state->wait(), [state] { return state->run(); });
}

}  // namespace task
