#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace logger {

enum level_t : std::uint8_t {
  trace = 0,
  debug = 1,
  info = 2,
  notice = 3,
  warning = 4,
  error = 5,
  critical = 6,
};

}  // namespace logger

// Every framework object and service component logs through one of these,
// given by its owner at construction.
using log_callback_t = std::function<void(logger::level_t, const std::string&)>;
