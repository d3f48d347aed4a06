// The router's side of a session's life: enter, announcement with the replay
// of the cached state, leave.

#include "console.pb.h"
#include "deskhub/relay_data.h"
#include "deskhub/svr_impl.h"
#include "framework/logger/write_log.h"
#include "framework/net/session.h"

namespace tapir::deskhub {

namespace {
constexpr auto normal = console::server_status_state_type_normal;
constexpr auto disconnect = console::server_status_state_type_disconnect;
}  // namespace

tapir::pb::message_ptr_t svr_t::impl::on_session_type(
    const tapir::pb::session_ptr_t& session, const std::shared_ptr<::session_type>& message) {
  write_log(log, logger::trace, "tapir::deskhub::svr_t::impl::on_session_type");
  const remote_session_type type = message->type();
  relay_data->add_session(type, session);
  replay_to(type);
  const auto status = relay_data->get_status();
  write_log(log, logger::debug, "main_svr_state=%d,voice_state=%d,charge_state=%d,console_state=%d",
            status->main_svr_state(), status->voice_state(), status->charge_state(),
            status->console_state());
  return nullptr;
}

// What a newly announced service must see; each item goes to every session
// of the type, not only to the newcomer.
void svr_t::impl::replay_to(remote_session_type type) {
  switch (type) {
    case console_session:
      relay_data->set_console_state(normal);
      send_to_type(console_session, relay_data->get_status());
      send_to_type(svr_ctrl_session, relay_data->get_status());
      if (relay_data->main_svr_state() == normal) {
        send_to_type(console_session, relay_data->get_netbar_info());
      } else {
        send_to_type(console_session, relay_data->get_failed());
      }
      send_to_type(console_session, relay_data->get_all_broadcast());
      send_to_type(console_session, relay_data->get_online_info());
      send_to_type(console_session, relay_data->get_http_svr_info());
      send_to_type(console_session, relay_data->get_music_playlist());
      send_to_type(console_session, relay_data->get_evasion_setting());
      send_to_type(console_session, relay_data->get_music_state());
      send_to_type(console_session, relay_data->get_announcement());
      send_to_type(console_session, relay_data->get_music_volume());
      break;
    case recharge_session:
      if (relay_data->main_svr_state() == normal) {
        send_to_type(recharge_session, relay_data->get_netbar_info());
      }
      send_to_type(recharge_session, relay_data->get_http_svr_info());
      send_to_type(recharge_session, relay_data->get_pc_info_map());
      break;
    case svr_ctrl_session:
      send_to_type(svr_ctrl_session, relay_data->get_status());
      break;
    default:
      break;
  }
}

void svr_t::impl::on_session_enter(const tapir::pb::session_ptr_t& session) {
  // Registered only once it announces its type.
  write_log(log, logger::debug, "session[%s] enter", session->remote_address);
}

void svr_t::impl::on_session_leave(const tapir::pb::session_ptr_t& session) {
  write_log(log, logger::debug, "session[%s] leave", session->remote_address);
  const remote_session_type type = relay_data->session_type_of(session);
  if (type == console_session) {
    // Any console leaving reports the console as gone, even when another
    // one is still connected: the programs of the suite expect exactly that.
    relay_data->set_console_state(disconnect);
    send_to_type(svr_ctrl_session, relay_data->get_status());
  }
  relay_data->remove_session(session);
}

}  // namespace tapir::deskhub
