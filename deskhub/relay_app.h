#pragma once

#include <memory>

#include "deskhub/relay_data.h"
#include "deskhub/svr.h"
#include "framework/logger/level.h"
#include "framework/logger/logger.h"
#include "framework/logger/sink/per_day_file.h"
#include "framework/task/timing_task_service.h"

namespace tapir::deskhub {

// The relay process: owns the logger with its daily file, the timing-task
// service, the router and the relay data.
//
//   relay_app_t app;
//   app.run();    // returns only when the start failed
//   app.stop();   // then destroy it
class relay_app_t {
 public:
  relay_app_t();
  relay_app_t(const relay_app_t&) = delete;
  relay_app_t& operator=(const relay_app_t&) = delete;

  // Timing service, then the router (main server first, then 22202); false
  // at the first failure.
  bool start();
  // Starts; on success signals the start-up event and sleeps for ever. Returns
  // only when the start failed.
  void run();
  // Stops whatever start may have started and joins its threads. Main thread
  // only, after a failed start.
  void stop();

 private:
  void create_log_sink();
  void app_log_callback(logger::level_t level, const std::string& text);

  // Construction follows this order, destruction the reverse.
  logger::logger_t logger_;
  std::unique_ptr<logger::sink::per_day_file_t> log_sink_;
  log_callback_t log_;
  task::timing_task_service_t timing_;
  svr_t router_;
  relay_data_t relay_data_;
};

}  // namespace tapir::deskhub
