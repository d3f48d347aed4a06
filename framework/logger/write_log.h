#pragma once

// Log text formatting. A placeholder is "%" and any one byte ("%d", "%s" and
// "%x" mean the same): it takes the next argument, rendered by its own stream
// insertion. "%%" gives "%". Too few arguments raise std::runtime_error
// "invalid format string: missing arguments"; surplus arguments are dropped.
//
//   write_log(log, logger::info, "server[%s] listen on %d", name, port);

#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "framework/logger/level.h"

namespace logger {

namespace detail {

// Writes format up to its first placeholder ("%%" pairs become "%") and
// returns the placeholder's position, or nullptr at the end of the format.
inline const char* copy_to_placeholder(std::ostream& os, const char* format) {
  const char* p = format;
  for (;;) {
    const char* run = p;
    while (*p != '\0' && *p != '%') ++p;
    if (p != run) os.write(run, p - run);
    if (*p == '\0') return nullptr;
    if (p[1] != '%') return p;
    os.put('%');
    p += 2;
  }
}

}  // namespace detail

// End case: no argument left, so any placeholder is an error.
inline void log_format(std::ostream& os, const char* format) {
  if (detail::copy_to_placeholder(os, format) != nullptr) {
    throw std::runtime_error("invalid format string: missing arguments");
  }
}

template <typename T, typename... Args>
void log_format(std::ostream& os, const char* format, const T& value, const Args&... args) {
  const char* placeholder = detail::copy_to_placeholder(os, format);
  if (placeholder == nullptr) return;
  os << value;
  // A lone "%" at the very end still takes its argument; nothing past the
  // terminating zero is read.
  if (placeholder[1] == '\0') return;
  log_format(os, placeholder + 2, args...);
}

// Formats one line and hands it to log; filters nothing and catches nothing
// (an empty log raises std::bad_function_call).
template <typename... Args>
void write_log(const log_callback_t& log, level_t level, const char* format, const Args&... args) {
  std::ostringstream os;
  log_format(os, format, args...);
  log(level, os.str());
}

}  // namespace logger

// Components call it unqualified.
using logger::log_format;
using logger::write_log;
