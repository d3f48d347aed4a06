/*
 * Builds the mainsrv-dev options by binding each flag to a lambda that writes into one options_t.
 * Flags that are not given keep the struct's defaults.
 */
#include "tools/mainsrv_dev/options.h"

namespace tapir::dev {

std::string usage_text() {
  // TAPIR_SAMPLE_DIR is spliced in by string literal concatenation, so it must expand to a string
  // literal.
  return "usage: mainsrv-dev [--port N] [--samples DIR]\n"
         "  --port N       port to listen on (default 22201)\n"
         "  --samples DIR  folder with basic_config.txt, activilys.txt,\n"
         "                 center_user_login.txt and netbar_info.txt\n"
         "                 (default " TAPIR_SAMPLE_DIR ")\n";
}

options_t parse_options(int argc, char** argv) {
  options_t options;
  // --help and -h share one handler. The flag takes no value, so its argument is ignored.
  const auto help = [&](const std::string&) { options.help = true; };
  read_command_line(argc, argv,
                    {
                        {"--port", true, [&](const std::string& v) { options.port = parse_port(v); }},
                        {"--samples", true, [&](const std::string& v) { options.samples = v; }},
                        {"--help", false, help},
                        {"-h", false, help},
                    });
  return options;
}

}  // namespace tapir::dev
