#pragma once

// The service's logger: turns (level, text) into one finished line and hands
// it to every registered sink.
//
//   logger::logger_t log;                       // reads config/config.ini [log] level
//   auto id = log.add_sink([](const std::string& line) { ... });
//   if (log.debug_enabled() || level > logger::debug) log.write(level, text);
//   log.remove_sink(id);
//
// A line is "YYYY-mm-dd HH:MM:SS <level name> [<text>]\r\n" in local time.
// The logger filters nothing: the services' log functions drop trace and
// debug lines unless debug_enabled().

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "framework/logger/level.h"

namespace logger {

// Receives every finished line, by reference; called on the writing thread.
using sink_fn_t = std::function<void(const std::string& line)>;

// Name a line carries for level: "trace" .. "critical", empty for 7 and
// anything above.
const char* level_name(level_t level);

// Level text of the configuration as an unsigned decimal number (leading
// blanks, an optional sign, digits up to the first other character; a
// negative number wraps in 32 bits), taken modulo 256. A text without digits
// or a number beyond 32 bits counts as 0.
level_t parse_level(const std::wstring& text);

// The level configured under the executable's folder: "config/config.ini",
// section "log", key "level"; 0 when any of them is missing or bad.
level_t configured_level();

// One finished line for a time in seconds since 1970-01-01 UTC.
std::string format_line(std::time_t seconds, level_t level, const std::string& text);

class logger_t {
 public:
  // Reads the configured level once; debug_enabled() is fixed from here on.
  logger_t();
  ~logger_t();

  logger_t(const logger_t&) = delete;
  logger_t& operator=(const logger_t&) = delete;

  // Stores a copy of sink; ids start at 1 and are never reused.
  std::int32_t add_sink(sink_fn_t sink);
  // An id not in the table changes nothing.
  void remove_sink(std::int32_t id);

  // Builds the line at the current time and hands it to every sink in
  // ascending id order, whatever the level. Catches nothing: what a sink
  // raises (an empty sink: std::bad_function_call) reaches the caller, and
  // the sinks after it miss that line. Any thread may write at any time,
  // also while sinks are added or removed.
  void write(level_t level, const std::string& text);

  // True exactly when the configured level is debug.
  bool debug_enabled() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace logger
