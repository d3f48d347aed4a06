#pragma once

// A service's daily log file: "<exe_dir>log/<name>-YYYYMMDD.log" for the
// local date, flushed every 10 seconds and switched to the new date's file
// at every local midnight (on the wall clock), both on the service's
// timing-task service.
//
//   logger::logger_t log;
//   task::timing_task_service_t timing(log_fn);
//   logger::sink::per_day_file_t day_file(log, timing, "arena");
//   timing.start();                     // flush and switch run from here on
//
// The scheduled tasks share the file's state, so it lives on as long as the
// timing-task service keeps them, even after this object is gone.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace task {
class timing_task_service_t;
}

namespace logger {

class logger_t;

namespace sink {

// Where the daily files go and what time it is. The services use the
// defaults; tests point them at a temporary folder and a clock of their own.
struct per_day_options_t {
  // Empty: the folder "log" beside the executable.
  std::filesystem::path folder;
  // Seconds since 1970-01-01 UTC. Empty: the system clock.
  std::function<std::time_t()> now;
};

// "<folder>/<name>-YYYYMMDD.log" for the local date of now.
std::filesystem::path daily_file_path(const std::filesystem::path& folder,
                                      const std::string& name, std::time_t now);

// The next local midnight after now: 00:00:00 of the local date of
// now + 86400 s, in seconds since 1970-01-01 UTC.
std::time_t next_local_midnight(std::time_t now);

class per_day_file_t {
 public:
  // Opens today's file, registers its sink with logger and adds the midnight
  // and flush tasks to timing. Always returns: when the folder or file cannot
  // be made, lines are dropped until a later midnight opens a file.
  per_day_file_t(logger_t& logger, task::timing_task_service_t& timing, const std::string& name,
                 per_day_options_t options = {});
  ~per_day_file_t();

  per_day_file_t(const per_day_file_t&) = delete;
  per_day_file_t& operator=(const per_day_file_t&) = delete;

  // Writes what the file holds back now, as a process about to end needs.
  void flush();

  struct impl;

 private:
  std::shared_ptr<impl> impl_;
};

}  // namespace sink
}  // namespace logger
