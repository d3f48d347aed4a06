#include "tools/mainsrv_dev/options.h"

#include <cerrno>
#include <cstdlib>

namespace tapir::dev {

std::uint16_t parse_port(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < 1 || value > 65535)
    throw usage_error("bad port: " + text);
  return static_cast<std::uint16_t>(value);
}

std::string usage_text() {
  return "usage: mainsrv-dev [--port N] [--samples DIR]\n"
         "  --port N       port to listen on (default 22201)\n"
         "  --samples DIR  folder with basic_config.txt, activilys.txt,\n"
         "                 center_user_login.txt and netbar_info.txt\n"
         "                 (default " TAPIR_SAMPLE_DIR ")\n";
}

options_t parse_options(int argc, char** argv) {
  options_t options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw usage_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--port") {
      options.port = parse_port(value());
    } else if (arg == "--samples") {
      options.samples = value();
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else {
      throw usage_error("unknown option: " + arg);
    }
  }
  return options;
}

}  // namespace tapir::dev
