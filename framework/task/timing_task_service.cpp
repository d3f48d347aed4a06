#include "framework/task/timing_task_service.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "framework/logger/write_log.h"
#include "framework/util/crash_report.h"

namespace task {

namespace {

using ticks_t = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;

// Preset next interval of a task that raised: one minute.
constexpr std::int64_t retry_interval = 600000000;

// Steady-clock offsets are kept within about a century either way, so that
// far-off times cannot overflow the clock's nanosecond count.
constexpr std::int64_t max_offset = std::int64_t{100} * 365 * 24 * 3600 * 10000000;

std::chrono::steady_clock::duration to_steady(std::int64_t ticks) {
  if (ticks > max_offset) ticks = max_offset;
  if (ticks < -max_offset) ticks = -max_offset;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(ticks_t(ticks));
}

}  // namespace

std::int64_t system_now_ticks() {
  return std::chrono::duration_cast<ticks_t>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The timer is touched by the worker (re-arming) and by cancelling threads, so
// every use of it goes through the handle's mutex. A cancelled handle drops its
// timer at once: a handle kept by a caller may then outlive the service.
class timer_handle_t {
 public:
  std::mutex mutex;
  bool cancelled = false;
  std::optional<asio::steady_timer> timer;
};

using handle_ptr = std::shared_ptr<timer_handle_t>;

struct timing_task_service_t::impl {
  asio::io_context io;
  log_callback_t log;
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::map<handle_ptr, handle_ptr> handles;

  explicit impl(log_callback_t log_fn) : log(std::move(log_fn)) {}

  ~impl() {
    // Pending waits are dropped without running; the timers go first, while
    // the event loop they belong to still exists.
    for (auto& entry : handles) drop_timer(*entry.first);
    handles.clear();
  }

  static void drop_timer(timer_handle_t& handle) {
    std::lock_guard<std::mutex> lock(handle.mutex);
    handle.cancelled = true;
    handle.timer.reset();  // cancels a pending wait
  }

  // Arms the handle's timer unless it was cancelled meanwhile.
  void arm(const handle_ptr& handle, std::chrono::steady_clock::time_point expiry,
           timing_task_t task) {
    std::lock_guard<std::mutex> lock(handle->mutex);
    if (handle->cancelled || !handle->timer) return;
    handle->timer->expires_at(expiry);
    handle->timer->async_wait(
        [this, handle, task = std::move(task)](const std::error_code& ec) mutable {
          on_expiry(ec, handle, std::move(task));
        });
  }

  void on_expiry(const std::error_code& ec, const handle_ptr& handle, timing_task_t task) {
    bool cancelled = false;
    {
      std::lock_guard<std::mutex> lock(handle->mutex);
      cancelled = handle->cancelled;
    }
    if (ec || cancelled) {
      write_log(log, logger::debug, "cancel timer...");
      return;
    }

    std::int64_t next = retry_interval;
    try {
      next = task();
    } catch (...) {
      write_log(log, logger::error, "timing task capture unknown exception");
    }
    if (next == 0) return;

    arm(handle, std::chrono::steady_clock::now() + to_steady(next), std::move(task));
  }

  void run_worker() {
    util::install_thread_signal_stack();
    auto work = asio::make_work_guard(io);
    io.run();
    work.reset();
  }
};

timing_task_service_t::timing_task_service_t(log_callback_t log)
    : impl_(std::make_unique<impl>(std::move(log))) {}

timing_task_service_t::~timing_task_service_t() {
  for (auto& worker : impl_->workers) {
    if (worker.joinable()) {
      stop();
      break;
    }
  }
}

std::shared_ptr<timer_handle_t> timing_task_service_t::add(std::int64_t first_run,
                                                          timing_task_t task) {
  auto handle = std::make_shared<timer_handle_t>();
  handle->timer.emplace(impl_->io);
  auto expiry = std::chrono::steady_clock::now() + to_steady(first_run - system_now_ticks());
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->handles.emplace(handle, handle);
  }
  impl_->arm(handle, expiry, std::move(task));
  return handle;
}

void timing_task_service_t::cancel(const std::shared_ptr<timer_handle_t>& handle) {
  if (!handle) return;
  impl::drop_timer(*handle);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->handles.erase(handle);
}

bool timing_task_service_t::start() {
  impl_->workers.emplace_back([this] { impl_->run_worker(); });
  return true;
}

void timing_task_service_t::stop() {
  {
    // One locked pass: a handle added meanwhile is either dropped here or
    // stays in the table, whose destruction drops it.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (auto& entry : impl_->handles) impl::drop_timer(*entry.first);
    impl_->handles.clear();
  }
  impl_->io.stop();
  for (auto& worker : impl_->workers) {
    if (worker.joinable()) worker.join();
  }
  impl_->workers.clear();
}

}  // namespace task
