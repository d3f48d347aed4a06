#pragma once

// The messages that bring a player's play to the service in the benchmarks:
// a won quick match from the terminal, numbered in its start_time (the
// record the service sends on echoes it), and the centre login the main
// server sends for a computer, with which a won activity asks for its prize.
//
//   terminal.send(bench_arena::won_quick_match("racer03", "3", "10.0.1.3", number));
//   main.send_to_last(bench_arena::center_login(3, "10.0.1.3"));

#include <cstdint>
#include <memory>
#include <string>

namespace arena {
class match_result;
}
namespace client {
class center_user_login;
}

namespace bench_arena {

// Three kills in 25 s, won, by player at the computer named computer_name.
std::shared_ptr<arena::match_result> won_quick_match(const std::string& player,
                                                     const std::string& computer_name,
                                                     const std::string& ip, std::uint64_t number);

// Computer n's (1, 2, ...) login: centre user "c<n>", token "t<n>".
std::shared_ptr<client::center_user_login> center_login(int n, const std::string& ip);

}  // namespace bench_arena
