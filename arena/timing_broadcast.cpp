/*
 * Runs the timed voice advertisement on the timing service. arm cancels any pending task, reads
 * the current configuration and, when timing voice is enabled, adds a task due one period later.
 * Each run speaks the fixed text only if the configuration captured at arming is active, then
 * returns the same period as its next interval.
 */
#include "arena/timing_broadcast.h"

#include <limits>

#include "arena/data_mgr.h"
#include "arena/local_time.h"
#include "arena/user_msg.h"
#include "framework/logger/write_log.h"
#include "framework/task/timing_task_service.h"
#include "over_watch.pb.h"

namespace tapir::arena {

namespace {

constexpr std::int64_t ticks_per_minute = 60 * ticks_per_second;

// The schema's uint32 minutes are taken as a signed 32-bit count; anything
// larger (thousands of years) is held at the largest such count rather than
// turning negative.
std::int32_t period_minutes(std::uint32_t duration) {
  constexpr std::uint32_t largest = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  // For example, 3,000,000,000 minutes is held at 2,147,483,647.
  return static_cast<std::int32_t>(duration > largest ? largest : duration);
}

}  // namespace

timing_broadcast_t::timing_broadcast_t(log_callback_t log, voice_fn_t voice,
                                       task::timing_task_service_t* timing, data_mgr_t* data)
    : log_(std::move(log)), voice_(std::move(voice)), data_(data), timing_(timing) {}

void timing_broadcast_t::arm() {
  // Cancelling first leaves at most one pending advertisement per object.
  if (task_) {
    timing_->cancel(task_);
    task_.reset();
  }
  std::shared_ptr<const ::arena::basic_config> config = data_->get_config();
  if (!config->timing_voice_enable()) return;

  const std::int32_t minutes = period_minutes(config->timing_voice_duration());
  // The int32 minutes are widened to int64, so even the largest count (about 1.3e18 ticks) does
  // not overflow.
  const std::int64_t first_run = now_ticks() + minutes * ticks_per_minute;
  write_log(log_, logger::info, "set timing broadcast duration minute[%d]", minutes);
  // The task captures `this`, so this object must outlive the task or the next arm that cancels
  // it.
  task_ = timing_->add(first_run, [this, config, minutes] { return run(config, minutes); });
}

std::int64_t timing_broadcast_t::run(const std::shared_ptr<const ::arena::basic_config>& config,
                                     std::int32_t minutes) {
  if (basic_config_active(*config)) {
    voice_("", {}, {}, {"ARENA定时活动宣传播报"});
    write_log(log_, logger::debug, "timing broadcast send data ok!duration minute[%d]", minutes);
  }
  return minutes * ticks_per_minute;
}

}  // namespace tapir::arena
