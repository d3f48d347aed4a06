#pragma once

// The process shell of arena: owns every long-lived component and runs the
// start sequence (log file, database, data load, business, timing tasks).
//
//   auto app = std::make_unique<arena_app_t>();
//   app->run();   // returns only when the start failed; SIGINT or SIGTERM
//                 // stores what the database kept, then ends the process

#include <memory>

#include "arena/business.h"
#include "arena/data_mgr.h"
#include "framework/logger/level.h"

namespace logger {
class logger_t;
namespace sink {
class per_day_file_t;
}
}  // namespace logger

namespace task {
class timing_task_service_t;
}

namespace tapir::arena {

class db_t;

class arena_app_t {
 public:
  arena_app_t();
  ~arena_app_t();
  arena_app_t(const arena_app_t&) = delete;
  arena_app_t& operator=(const arena_app_t&) = delete;

  // Starts; after a successful start waits for SIGINT or SIGTERM, stops and
  // ends the process by that signal. Returns (false) only when a start step
  // failed, so the process can end with an error code.
  bool run();
  bool start();
  // Stops taking messages, lets the worker finish the matches it queued,
  // stops the timed tasks, then tries once more to store the writes the
  // database kept while another program held it, and writes the log file
  // out.
  void stop();

 private:
  void create_log_sink();
  void app_log_callback(logger::level_t level, const std::string& text);

  log_callback_t log_;
  // Before the timing service: the log callback reads it, and the timing
  // service may log while it is built.
  std::unique_ptr<logger::logger_t> logger_;
  std::unique_ptr<task::timing_task_service_t> timing_;
  std::unique_ptr<logger::sink::per_day_file_t> log_sink_;
  std::unique_ptr<db_t> db_;
  data_mgr_t data_;
  business_t business_;
};

}  // namespace tapir::arena
