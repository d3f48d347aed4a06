// A program with the services' own logging set-up: its config and log
// folders lie beside it.
//   logger_child level      exits 1 when debug output is on, else 0
//   logger_child log <text> appends one info line to log/child-YYYYMMDD.log

#include <cstring>
#include <string>

#include "framework/logger/logger.h"
#include "framework/logger/sink/per_day_file.h"
#include "framework/task/timing_task_service.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  logger::logger_t log;
  if (std::strcmp(argv[1], "level") == 0) return log.debug_enabled() ? 1 : 0;
  if (std::strcmp(argv[1], "log") == 0 && argc > 2) {
    task::timing_task_service_t timing([](logger::level_t, const std::string&) {});
    logger::sink::per_day_file_t day_file(log, timing, "child");
    log.write(logger::info, argv[2]);
    // Leaving main closes the file, which writes out what it holds.
    return 0;
  }
  return 2;
}
