/*
 * Wires the hub's server endpoint and its main-server client together. The constructor registers
 * the handlers that feed incoming messages to the router, and gives the main-server client a
 * callback that fans its messages out to local sessions by type. start and stop bring the two up
 * and take them down in a fixed order.
 */
#include "deskhub/svr.h"

#include "console.pb.h"
#include "deskhub/relay_data.h"
#include "deskhub/svr_impl.h"

namespace tapir::deskhub {

namespace {
constexpr char server_name[] = "console server";
}  // namespace

svr_t::impl::impl(log_callback_t log_fn, relay_data_t* data,
                  const std::function<bool()>& debug_enabled)
    : log(std::move(log_fn)),
      server(server_name, log, debug_enabled),
      main_client(data, log, debug_enabled),
      relay_data(data) {
  auto& table = server.handler_table;
  // An announcement is never routed itself; it registers the sender and triggers the replay of the
  // cached state.
  table.reg_handler<::session_type>(
      [this](const tapir::pb::session_ptr_t& s, const std::shared_ptr<::session_type>& m) {
        return on_session_type(s, m);
      });
  // Heartbeats return an empty message pointer, the same value the other handlers return, and
  // never reach the router.
  table.reg_handler<heartbeat>(
      [](const std::shared_ptr<heartbeat>&) { return tapir::pb::message_ptr_t(); });
  table.reg_handler<console::evasim_computer_operate>(
      [this](const tapir::pb::session_ptr_t& s,
             const std::shared_ptr<console::evasim_computer_operate>& m) {
        return on_evasim_computer_operate(s, m);
      });
  // Every message type without its own handler falls through to route_msg.
  table.set_default_handler([this](const tapir::pb::session_ptr_t& s,
                                   const tapir::pb::message_ptr_t& m) { route_msg(s, m); });
  main_client.set_forward([this](remote_session_type type, const tapir::pb::message_ptr_t& m) {
    send_to_type(type, m);
  });
}

void svr_t::impl::send_to_type(remote_session_type type, const tapir::pb::message_ptr_t& message) {
  // The send runs under the registry mutex, so the set cannot change mid-send. For a type that
  // never had a session, for_each_session returns false, which is ignored, and nothing is sent.
  relay_data->for_each_session(type, [&](const session_set_t& sessions) {
    // One frame for all of them; a failed send is logged by the server and
    // must not stop the others.
    server.send_to_each(sessions, message);
  });
}

void svr_t::impl::send_to_main(const tapir::pb::message_ptr_t& message) {
  main_client.send_to_main(message);
}

svr_t::svr_t(log_callback_t log, relay_data_t* relay_data, std::function<bool()> debug_enabled)
    : impl_(std::make_unique<impl>(std::move(log), relay_data, debug_enabled)) {}

svr_t::~svr_t() = default;

bool svr_t::start() {
  // When the main-server connection fails, the port is never opened.
  if (!impl_->main_client.start()) return false;
  return impl_->server.start(
      deskhub_server_port,
      [this](const tapir::pb::session_ptr_t& s) { impl_->on_session_enter(s); },
      [this](const tapir::pb::session_ptr_t& s) { impl_->on_session_leave(s); },
      deskhub_server_threads);
}

void svr_t::stop() {
  impl_->main_client.stop();
  impl_->server.stop();
}

}  // namespace tapir::deskhub
