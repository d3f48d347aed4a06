#include "tools/send_match/options.h"

#include <cerrno>
#include <cstdlib>

namespace tapir::dev {

namespace {

unsigned long parse_number(const std::string& what, const std::string& text,
                           unsigned long low, unsigned long high) {
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || value < low ||
      value > high)
    throw usage_error("bad " + what + ": " + text);
  return value;
}

}  // namespace

std::string send_usage_text() {
  return "usage: send-match [--host H] [--port N] [--file F] [--kills N] [--win | --loss]\n"
         "  --host H   arena's address (default 127.0.0.1)\n"
         "  --port N   arena's port for player terminals (default 15501)\n"
         "  --file F   arena.match_result in protobuf text format\n"
         "             (default " TAPIR_SAMPLE_DIR "/match_result.txt)\n"
         "  --kills N  kills of the match (multi-kills and contribution are\n"
         "             capped so the match stays valid)\n"
         "  --win      the match was won\n"
         "  --loss     the match was lost\n"
         "The match's start_time and stop_time are set to now less its\n"
         "duration_time minutes, and now.\n";
}

send_options_t parse_send_options(int argc, char** argv) {
  send_options_t options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw usage_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--host") {
      options.host = value();
    } else if (arg == "--port") {
      options.port = static_cast<std::uint16_t>(parse_number("port", value(), 1, 65535));
    } else if (arg == "--file") {
      options.file = value();
    } else if (arg == "--kills") {
      options.kills = static_cast<std::uint32_t>(parse_number("kills", value(), 0, 0xffffffffUL));
    } else if (arg == "--win") {
      options.win = true;
    } else if (arg == "--loss") {
      options.win = false;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else {
      throw usage_error("unknown option: " + arg);
    }
  }
  return options;
}

}  // namespace tapir::dev
