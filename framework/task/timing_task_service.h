#pragma once

// One worker thread that runs a service's scheduled tasks, one at a time.
//
//   task::timing_task_service_t timing(log);
//   auto h = timing.add(now_100ns() + 10 * 10000000LL, [] {
//     flush();
//     return std::int64_t{10} * 10000000;   // again 10 s after this run ends
//   });
//   timing.start();
//   ...
//   timing.cancel(h);                        // never runs again
//
// Times and intervals are in units of 100 ns; a task returning 0 is over.

#include <cstdint>
#include <functional>
#include <memory>

#include "framework/logger/level.h"

// A scheduled task: returns the interval from the end of this run to the next
// one, in 100-ns units; 0 ends the task.
using timing_task_t = std::function<std::int64_t()>;

namespace task {

// The system clock now, in 100-ns units since 1970-01-01 UTC: what add()
// takes as a first run.
std::int64_t system_now_ticks();

// The handle of one scheduled task; it owns the task's timer. Callers only
// hold it (shared) to cancel the task later.
class timer_handle_t;

class timing_task_service_t {
 public:
  explicit timing_task_service_t(log_callback_t log);
  // Stops the worker first when it still runs.
  ~timing_task_service_t();

  timing_task_service_t(const timing_task_service_t&) = delete;
  timing_task_service_t& operator=(const timing_task_service_t&) = delete;

  // first_run: absolute time in 100-ns units since 1970-01-01 UTC (system
  // clock). A time in the past runs the task as soon as the worker is free.
  // Callable from any thread, before or after start.
  std::shared_ptr<timer_handle_t> add(std::int64_t first_run, timing_task_t task);

  // The task never runs again once this returns (a run in progress finishes
  // and is not re-armed). An empty or already cancelled handle is harmless.
  void cancel(const std::shared_ptr<timer_handle_t>& handle);

  // Starts the single worker thread. Always true.
  bool start();

  // Cancels every scheduled task, stops the event loop and joins the worker.
  // Never call it from a task.
  void stop();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace task
