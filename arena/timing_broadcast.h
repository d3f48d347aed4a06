#pragma once

// The timed voice advertisement: every timing_voice_duration minutes while
// the activity configuration is active, one fixed advertising text.
//
//   timing_broadcast_t ad(log, voice, &timing, &data);
//   ad.arm();   // after each new arena.basic_config

#include <cstdint>
#include <memory>

#include "arena/voice_cmd.h"
#include "framework/logger/level.h"

namespace arena {
class basic_config;
}

namespace task {
class timing_task_service_t;
class timer_handle_t;
}  // namespace task

namespace tapir::arena {

class data_mgr_t;

class timing_broadcast_t {
 public:
  timing_broadcast_t(log_callback_t log, voice_fn_t voice, task::timing_task_service_t* timing,
                     data_mgr_t* data);

  // Cancels the running advertisement and, when the current configuration
  // enables it, schedules a new one whose first run is one period from now.
  // Only ever called on one thread (the configuration handler).
  void arm();

  // One scheduled run for the configuration read at arming: speaks when it
  // is active now. Returns the next interval in 100-ns units.
  std::int64_t run(const std::shared_ptr<const ::arena::basic_config>& config, std::int32_t minutes);

 private:
  log_callback_t log_;
  voice_fn_t voice_;
  data_mgr_t* data_;
  task::timing_task_service_t* timing_;
  std::shared_ptr<task::timer_handle_t> task_;
};

}  // namespace tapir::arena
