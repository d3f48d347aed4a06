#pragma once

// The development tools' command lines: options by name, some with a value.
//
//   read_command_line(argc, argv, {
//       {"--port", true, [&](const std::string& v) { port = parse_port(v); }},
//       {"--help", false, [&](const std::string&) { help = true; }},
//   });

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tapir::dev {

// Raised for a command line that cannot be used; what() says why.
struct usage_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct option_t {
  std::string name;
  // Whether the next argument is the option's value.
  bool takes_value;
  // Gets the value, or "" for an option without one.
  std::function<void(const std::string& value)> apply;
};

// Applies argv[1..] in order, each to the option of that name. Throws
// usage_error for an unknown argument or a value missing at the end.
void read_command_line(int argc, char** argv, const std::vector<option_t>& options);

// A whole number from low to high, without a sign; throws usage_error
// "bad <what>: <text>" otherwise.
unsigned long parse_number(const std::string& what, const std::string& text, unsigned long low,
                           unsigned long high);

// A port number from 1 to 65535.
std::uint16_t parse_port(const std::string& text);

}  // namespace tapir::dev
