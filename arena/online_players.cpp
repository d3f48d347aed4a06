#include <memory>

#include "arena/data_mgr.h"
#include "arena/local_time.h"
#include "arena/text.h"
#include "arena/user_msg.h"
#include "arena/user_msg_impl.h"
#include "framework/logger/write_log.h"
#include "over_watch.pb.h"

namespace tapir::arena {

namespace {

// A player is greeted at most once in this many seconds.
constexpr std::int64_t greeting_window = 600;

}  // namespace

tapir::pb::message_ptr_t user_msg_t::on_online(const std::string& ip,
                                               const std::shared_ptr<::arena::user_login>& login) {
  write_log(impl_->log, logger::trace, "tapir::arena::user_msg_t::on_online");
  const std::string& name = login->user_name();

  {
    std::lock_guard<std::mutex> lock(impl_->players_by_ip.mutex);
    impl_->players_by_ip.players[ip] = name;
  }
  impl_->data->online_users().set(name, ip);

  // The window runs from the last turn, spoken or not; a turn stored in the
  // future (clock set back) still counts as recent.
  bool greeting_turn = true;
  {
    const std::int64_t now = now_seconds();
    std::lock_guard<std::mutex> lock(impl_->login_times.mutex);
    auto it = impl_->login_times.times.find(name);
    if (it != impl_->login_times.times.end() && now - it->second < greeting_window) {
      greeting_turn = false;
    }
    if (greeting_turn) impl_->login_times.times[name] = now;
  }

  const auto config = impl_->data->get_config();
  if (greeting_turn && config->login_voice_enable()) {
    write_log(impl_->log, logger::info, ARENA_GBK("玩家[%s %s] 上线"), name, login->computer_name());
    impl_->voice("", {1}, {}, {"ARENA登录播报", login->computer_name(), "号机，祝您上网愉快"});
  }
  return nullptr;
}

void user_msg_t::on_session_closed(const std::string& remote_address) {
  // Found and removed in one step: a login of the same name from another
  // terminal that lands in between must stay online.
  impl_->data->online_users().erase_first_if(
      [&](const std::string&, const std::string& address) { return address == remote_address; });
}

}  // namespace tapir::arena
