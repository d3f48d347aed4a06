#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/dev_cli/command_line.h"

namespace tapir::dev {

struct send_options_t {
  std::string host = "127.0.0.1";
  // arena's port for the player terminals.
  std::uint16_t port = 15501;
  // arena.match_result in protobuf text format.
  std::string file = TAPIR_SAMPLE_DIR "/match_result.txt";
  // Overrides of the file's figures.
  std::optional<std::uint32_t> kills;
  std::optional<bool> win;
  bool help = false;
};

// Reads --host, --port, --file, --kills N, --win, --loss and --help; throws
// usage_error otherwise.
send_options_t parse_send_options(int argc, char** argv);

std::string send_usage_text();

}  // namespace tapir::dev
