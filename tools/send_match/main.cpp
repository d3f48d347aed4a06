// send-match: reports one finished match to arena as a player terminal does.
// See send_usage_text() for the options.

#include <chrono>
#include <exception>
#include <iostream>

#include "protobuf/over_watch.pb.h"
#include "tools/mainsrv_dev/text_file.h"
#include "tools/send_match/options.h"
#include "tools/send_match/prepare_match.h"
#include "tools/send_match/send_frame.h"

// Exits with 2 on a usage error, 1 on a load, connect or send failure, and 0 otherwise, including
// --help.
int main(int argc, char** argv) {
  using namespace tapir::dev;

  send_options_t options;
  try {
    options = parse_send_options(argc, argv);
  } catch (const usage_error& e) {
    std::cerr << "send-match: " << e.what() << "\n" << send_usage_text();
    return 2;
  }
  if (options.help) {
    std::cout << send_usage_text();
    return 0;
  }

  // Any failure while loading, preparing or sending ends here, with one line on stderr and exit
  // code 1.
  try {
    arena::match_result match;
    load_text_file(options.file, match);
    // Wall-clock seconds since the epoch, the unit prepare_match uses for start_time and
    // stop_time.
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    prepare_match(match, now, options.kills, options.win);
    send_one_frame(options.host, options.port, match);
    // Prints the match after prepare_match, so the times and capped figures shown are the ones
    // that were sent.
    std::cout << "sent to " << options.host << ":" << options.port << " "
              << match.GetTypeName() << " " << match.ShortDebugString() << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "send-match: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
