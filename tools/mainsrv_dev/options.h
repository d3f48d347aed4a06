#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tapir::dev {

// Raised for a command line that cannot be used; what() says why.
struct usage_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct options_t {
  // The port the services expect their main server on.
  std::uint16_t port = 22201;
  // Folder holding the sample messages sent to the services.
  std::string samples = TAPIR_SAMPLE_DIR;
  bool help = false;
};

// Reads --port N, --samples DIR and --help; throws usage_error otherwise.
options_t parse_options(int argc, char** argv);

// One line per option, for --help and usage errors.
std::string usage_text();

// A port number from 1 to 65535; throws usage_error otherwise.
std::uint16_t parse_port(const std::string& text);

}  // namespace tapir::dev
