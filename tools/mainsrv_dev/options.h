#pragma once

#include <cstdint>
#include <string>

#include "tools/dev_cli/command_line.h"

namespace tapir::dev {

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

}  // namespace tapir::dev
