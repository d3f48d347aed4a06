/*
 * Builds the protobuf messages the benchmarks send, a won quick match with fixed figures and a
 * centre login for a numbered computer, each handed out in a shared_ptr.
 */
#include "bench/arena/player_messages.h"

#include "client.pb.h"
#include "over_watch.pb.h"

namespace bench_arena {

std::shared_ptr<arena::match_result> won_quick_match(const std::string& player,
                                                     const std::string& computer_name,
                                                     const std::string& ip, std::uint64_t number) {
  auto r = std::make_shared<arena::match_result>();
  arena::user_login* user = r->mutable_user();
  user->set_user_name(player);
  user->set_level(10);
  user->set_header_img_id(2);
  user->set_computer_name(computer_name);
  user->set_ip(ip);
  arena::singledata* data = r->mutable_data();
  data->set_user_name(player);
  data->set_is_valid(true);
  data->set_duration_time(25);
  data->set_kills(3);
  data->set_pvp_type_info(arena::singledata::quick);
  data->set_state_info(arena::singledata::win);
  // The probe number rides in start_time, so the echoed record tells which match arrived.
  data->set_start_time(static_cast<std::int64_t>(number));
  return r;
}

std::shared_ptr<client::center_user_login> center_login(int n, const std::string& ip) {
  auto login = std::make_shared<client::center_user_login>();
  // For n = 3 this gives user "c3", token "t3" and computer number "3".
  login->set_center_user_id("c" + std::to_string(n));
  login->set_center_user_token("t" + std::to_string(n));
  login->set_computer_num(std::to_string(n));
  login->set_ip(ip);
  return login;
}

}  // namespace bench_arena
