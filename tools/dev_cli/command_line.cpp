/*
 * Walks argv against a list of named options and hands each option its value. Also parses bounded
 * unsigned numbers for option values. Any unusable input is reported as usage_error.
 */
#include "tools/dev_cli/command_line.h"

#include <cerrno>
#include <cstdlib>

namespace tapir::dev {

void read_command_line(int argc, char** argv, const std::vector<option_t>& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const option_t* option = nullptr;
    for (const auto& o : options) {
      // Names match exactly and the first match wins, so "--port=1" is unknown, and a later entry
      // with the same name is never reached.
      if (o.name == arg) {
        option = &o;
        break;
      }
    }
    if (option == nullptr) throw usage_error("unknown option: " + arg);
    if (!option->takes_value) {
      option->apply("");
      continue;
    }
    if (i + 1 >= argc) throw usage_error(arg + " needs a value");
    // The value is used up here and never looked up as an option, so "--port --help" passes
    // "--help" as the port.
    option->apply(argv[++i]);
  }
}

unsigned long parse_number(const std::string& what, const std::string& text, unsigned long low,
                           unsigned long high) {
  // strtoul skips leading blanks and would negate a number after a minus
  // sign, so the sign is looked for after the blanks.
  const std::size_t first = text.find_first_not_of(" \t\n\v\f\r");
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (first == std::string::npos || text[first] == '-' || *end != '\0' || errno != 0 ||
      value < low || value > high)
    throw usage_error("bad " + what + ": " + text);
  return value;
}

std::uint16_t parse_port(const std::string& text) {
  return static_cast<std::uint16_t>(parse_number("port", text, 1, 65535));
}

}  // namespace tapir::dev
