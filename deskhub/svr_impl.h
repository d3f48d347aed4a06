#pragma once

// Internal to the router: the state behind svr_t, shared by its source files.

#include <memory>

#include "common.pb.h"
#include "deskhub/mainser_handler.h"
#include "deskhub/svr.h"
#include "framework/net/server.h"

namespace tapir::deskhub {

struct svr_t::impl {
  impl(log_callback_t log_fn, relay_data_t* data, const std::function<bool()>& debug_enabled);

  log_callback_t log;
  tapir::pb::server_t server;
  mainser_handler_t main_client;
  relay_data_t* relay_data;

  // Every session registered under type gets its own frame of message.
  void send_to_type(remote_session_type type, const tapir::pb::message_ptr_t& message);
  void send_to_main(const tapir::pb::message_ptr_t& message);

  // Sessions (svr_sessions.cpp).
  tapir::pb::message_ptr_t on_session_type(const tapir::pb::session_ptr_t& session,
                                           const std::shared_ptr<::session_type>& message);
  void replay_to(remote_session_type type);
  void on_session_enter(const tapir::pb::session_ptr_t& session);
  void on_session_leave(const tapir::pb::session_ptr_t& session);

  // Routing (svr_route.cpp).
  tapir::pb::message_ptr_t on_evasim_computer_operate(const tapir::pb::session_ptr_t& session,
                                                      const tapir::pb::message_ptr_t& message);
  void route_msg(const tapir::pb::session_ptr_t& session, const tapir::pb::message_ptr_t& message);
  // False (logged) when the sender never announced its type.
  bool sender_known(const tapir::pb::session_ptr_t& session,
                    const google::protobuf::Message& message) const;
  // False when the message is to be dropped without the cache step.
  bool route(const tapir::pb::message_ptr_t& message);
  void update_cache(const tapir::pb::message_ptr_t& message);
};

}  // namespace tapir::deskhub
