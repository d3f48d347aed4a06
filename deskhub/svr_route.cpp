// The router's default handler: a local session's message goes where its
// routing field says, then the state cache learns from it.

#include "charge_svr.pb.h"
#include "client.pb.h"
#include "console.pb.h"
#include "core.pb.h"
#include "deskhub/read_field_by_name.h"
#include "deskhub/relay_data.h"
#include "deskhub/stamp_realtime.h"
#include "deskhub/svr_impl.h"
#include "framework/logger/write_log.h"
#include "framework/net/session.h"
#include "framework/pb/text_form.h"
#include "tapir_http.pb.h"
#include "voice_cli.pb.h"

#include <unordered_map>

namespace tapir::deskhub {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::Message;
using tapir::pb::message_ptr_t;

using google::protobuf::FieldDescriptor;

// The static is one per instantiation, so each message type M caches its own descriptor; C++11
// makes its initialisation thread-safe.
template <typename M>
bool is(const Descriptor* d) {
  // Asked for every routed message: the descriptor is looked up once.
  static const Descriptor* const type = M::descriptor();
  return d == type;
}

// The routing fields of a message type, looked up by name once per type (and
// thread) rather than for every message; descriptors live as long as the
// program.
struct routing_fields_t {
  const FieldDescriptor* target;   // session_type
  const FieldDescriptor* targets;  // session_types
};

const routing_fields_t& routing_fields(const Descriptor* d) {
  // The map is thread_local because the router runs on every I/O thread: each thread fills its own
  // map, so lookups need no lock. FindFieldByName gives null for a missing field, and that null is
  // cached too.
  thread_local std::unordered_map<const Descriptor*, routing_fields_t> known;
  auto it = known.find(d);
  if (it == known.end()) {
    it = known.emplace(d, routing_fields_t{d->FindFieldByName("session_type"),
                                           d->FindFieldByName("session_types")})
             .first;
  }
  return it->second;
}

template <typename M>
const M& as(const message_ptr_t& message) {
  return static_cast<const M&>(*message);
}

// The value's name, or the empty text for a number that names none.
std::string type_name(std::uint32_t number) {
  // FindValueByNumber returns null for a number no enum value carries, so the debug line then
  // shows an empty name.
  const auto* value = remote_session_type_descriptor()->FindValueByNumber(static_cast<int>(number));
  return value ? value->name() : std::string();
}

}  // namespace

bool svr_t::impl::sender_known(const tapir::pb::session_ptr_t& session,
                               const Message& message) const {
  if (relay_data_t::has_announced(session)) return true;
  // Only services that said who they are may have messages relayed.
  write_log(log, logger::error, "drop message[%s] from session[%s]: no session_type announced",
            message.GetDescriptor()->full_name(),
            session ? session->remote_address : std::string());
  return false;
}

message_ptr_t svr_t::impl::on_evasim_computer_operate(const tapir::pb::session_ptr_t& session,
                                                      const message_ptr_t& message) {
  // The operation only ever goes to the main server, whatever its routing field says, and nullptr
  // means nothing is sent back.
  if (sender_known(session, *message)) send_to_main(message);
  return nullptr;
}

void svr_t::impl::route_msg(const tapir::pb::session_ptr_t& session, const message_ptr_t& message) {
  if (!sender_known(session, *message)) return;
  // A message that route drops, one addressed to the hub itself, never reaches the cache.
  if (route(message)) update_cache(message);
}

bool svr_t::impl::route(const message_ptr_t& message) {
  const Descriptor* d = message->GetDescriptor();
  const routing_fields_t& fields = routing_fields(d);

  // session_type wins: when the type has that field, session_types is never read.
  if (fields.target != nullptr) {
    const std::uint32_t target = read_field(*message, *fields.target).as_uint32();
    // self_session stands for the hub itself, so the message is logged and is neither forwarded
    // nor cached.
    if (target == self_session) {
      write_log(log, logger::error, "recv self message[%s]", tapir::pb::one_line_text(*message));
      return false;
    }
    // A message for main_svr_session goes only to the main server, and update_cache still runs
    // afterwards.
    if (target == main_svr_session) {
      send_to_main(message);
      return true;
    }
    // Any other number is taken as a local type; when no session was ever registered under it,
    // nothing is sent.
    const auto type = static_cast<remote_session_type>(target);
    // Realtime messages leave here as the stamped copy and skip the main-server and music-volume
    // steps below.
    if (is<console::realtime_msg>(d)) {
      send_to_type(type, stamp_realtime(as<console::realtime_msg>(message)));
      return true;
    }
    // The main server keeps these too, wherever else they go.
    if (is<console::evasim_running>(d) || is<charge_svr::recharge_money_record>(d) ||
        is<core::abnormal_log>(d)) {
      send_to_main(message);
    }
    // Cached before forwarding, so a console announcing later gets this volume in its replay.
    if (is<voice_cli::music_volume>(d)) {
      relay_data->set_music_volume(as<voice_cli::music_volume>(message));
    }
    send_to_type(type, message);
    return true;
  }

  if (fields.targets != nullptr) {
    // Each listed type gets its own send, in list order. A type listed twice gets the message
    // twice, and an empty list sends nothing.
    const std::vector<std::uint32_t> targets = read_field(*message, *fields.targets).as_uint32_list();
    for (const std::uint32_t target : targets) {
      write_log(log, logger::debug, "forward message[%s] to [%s]", d->full_name(),
                type_name(target));
      send_to_type(static_cast<remote_session_type>(target), message);
    }
  }
  // Also reached when the message has neither field, e.g. client::notify_order_info, so
  // update_cache can still act on it.
  return true;
}

void svr_t::impl::update_cache(const message_ptr_t& message) {
  const Descriptor* d = message->GetDescriptor();

  if (is<console::server_status>(d)) {
    // 0 is taken as a missing sender type: nothing is cached or sent for this status.
    const std::uint32_t from = read_field_by_name(*message, "from_session_type").as_uint32();
    if (from == 0) {
      write_log(log, logger::error, "not found message[%s]'s field[from_session_type]",
                d->full_name());
      return;
    }
    const auto& status = as<console::server_status>(message);
    // From the recharge service the whole status is merged and sent on to the service-control
    // sessions. From the voice service only the voice state is taken, and the voice sessions also
    // get the cached music volume.
    if (from == recharge_session) {
      relay_data->update_from_charge(status);
      send_to_type(svr_ctrl_session, relay_data->get_status());
    } else if (from == voice_session) {
      relay_data->set_voice_state(status.voice_state());
      send_to_type(svr_ctrl_session, relay_data->get_status());
      send_to_type(voice_session, relay_data->get_music_volume());
    }
    // Consoles get the cached status, not the received one, for every sender type; for a sender
    // other than recharge or voice the cache stays unchanged.
    send_to_type(console_session, relay_data->get_status());
  } else if (is<console::online_info>(d)) {
    const auto& info = as<console::online_info>(message);
    // Only the two counts are stored; consoles get the cached online_info, not the received
    // message.
    relay_data->set_online_counts(info.online_client_num(), info.total_client_num());
    send_to_type(console_session, relay_data->get_online_info());
  } else if (is<console::all_broadcast>(d)) {
    // Cached only: the route step has already forwarded it, and an announcing console gets it in
    // its replay.
    relay_data->set_all_broadcast(as<console::all_broadcast>(message));
  } else if (is<tapir_http::music_playlist_ack>(d)) {
    relay_data->set_music_playlist(as<tapir_http::music_playlist_ack>(message));
  } else if (is<console::evasion_setting_ack>(d)) {
    relay_data->set_evasion_setting(as<console::evasion_setting_ack>(message));
  } else if (is<voice_cli::music_state>(d)) {
    relay_data->set_music_state(as<voice_cli::music_state>(message));
    send_to_type(console_session, relay_data->get_music_state());
  } else if (is<client::notify_order_info>(d) || is<client::notify_user_points>(d)) {
    // No routing field: these are always the main server's.
    send_to_main(message);
  }
}

}  // namespace tapir::deskhub
