#pragma once

// Log text formatting. A placeholder is "%" and any one byte ("%d", "%s" and
// "%x" mean the same): it takes the next argument, rendered by its own stream
// insertion. "%%" gives "%". Too few arguments raise std::runtime_error
// "invalid format string: missing arguments"; surplus arguments are dropped.
//
// Text arguments (and single characters) are written with their control
// bytes escaped (escape.h): they may hold a peer's text, and a line break
// in it would start a forged line. The format is ours and passes as it is,
// and so does an argument wrapped in verbatim().
//
//   write_log(log, logger::info, "server[%s] listen on %d", name, port);

#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "framework/logger/escape.h"
#include "framework/logger/level.h"

namespace logger {

// Text of our own making whose line breaks are its layout, inserted byte for
// byte: the multi-line message form, whose field values the protocol
// library has already escaped.
struct verbatim_t {
  std::string text;
};

inline verbatim_t verbatim(std::string text) { return verbatim_t{std::move(text)}; }

inline std::ostream& operator<<(std::ostream& os, const verbatim_t& v) { return os << v.text; }

namespace detail {

template <typename T>
void put_argument(std::ostream& os, const T& value) {
  if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
                std::is_same_v<T, unsigned char>) {
    const char c = static_cast<char>(value);
    write_escaped(os, std::string_view(&c, 1));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    // A null character pointer fails the stream, as plain insertion does.
    if constexpr (std::is_pointer_v<T>) {
      if (value == nullptr) {
        os << value;
        return;
      }
    }
    write_escaped(os, std::string_view(value));
  } else {
    os << value;
  }
}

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
  detail::put_argument(os, value);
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
