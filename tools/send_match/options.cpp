/*
 * Parses send-match's flags into a send_options_t whose defaults point at a local arena and the
 * sample match file. kills and win stay unset unless given, which leaves the file's own figures in
 * place.
 */
#include "tools/send_match/options.h"

namespace tapir::dev {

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
  // --help and -h share one handler, and the handler ignores its argument.
  const auto help = [&](const std::string&) { options.help = true; };
  read_command_line(
      argc, argv,
      {
          {"--host", true, [&](const std::string& v) { options.host = v; }},
          {"--port", true, [&](const std::string& v) { options.port = parse_port(v); }},
          {"--file", true, [&](const std::string& v) { options.file = v; }},
          {"--kills", true,
           [&](const std::string& v) {
             // The range passed to parse_number spans the whole uint32_t range, which matches the
             // cast.
             options.kills = static_cast<std::uint32_t>(parse_number("kills", v, 0, 0xffffffffUL));
           }},
          {"--win", false, [&](const std::string&) { options.win = true; }},
          {"--loss", false, [&](const std::string&) { options.win = false; }},
          {"--help", false, help},
          {"-h", false, help},
      });
  return options;
}

}  // namespace tapir::dev
