#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/logger/level.h"
#include "framework/net/callbacks.h"
#include "framework/net/frame_buffer.h"
#include "framework/pb/handler_table.h"
#include "framework/pb/message_ptr.h"

namespace tapir::pb {

// On-connected and on-disconnected of a connector.
using connect_callback_t = network::connect_callback_t;
// What components get to send to the main server: connector_t::send_msg bound
// to the service's connector.
//   send_fn_t send = std::bind(&connector_t::send_msg, &connector, std::placeholders::_1);
using send_fn_t = std::function<bool(const message_ptr_t&)>;
// Asked before each per-message debug line; empty means always log it.
using debug_enabled_fn_t = network::debug_enabled_fn_t;

// The client endpoint a service embeds to talk to the main server: frames
// in, messages dispatched through handler_table (with an empty session),
// replies and the service's own messages out, a heartbeat every 30 s and a
// reconnect as soon as the link is lost (tried again by itself while the
// main server stays away).
//
//   connector_t connector("main svr connector", log);
//   connector.handler_table.reg_handler<core::netbar_info>(...);
//   if (!connector.start("127.0.0.1", 22201, on_connected, on_disconnected)) ...;
//   connector.send_msg(msg);   // any thread
class connector_t {
 public:
  // log must not be empty; debug_enabled (may be empty) says whether the
  // per-message debug lines are wanted. Nothing connects yet.
  connector_t(std::string name, log_callback_t log, debug_enabled_fn_t debug_enabled = {});
  // Ends the I/O thread if it still runs.
  ~connector_t();
  connector_t(const connector_t&) = delete;
  connector_t& operator=(const connector_t&) = delete;

  // Connects on this thread within 5 seconds; true when connected. host is a
  // literal IP address. on_connected (may be empty) runs after every connect,
  // the first one on this thread, and what it sends leaves first on the new
  // connection; on_disconnected (required) once per lost link, before the
  // reconnect. Called once, after the handlers are registered; a failed first
  // connect is not retried.
  bool start(const std::string& host, std::uint16_t port, connect_callback_t on_connected,
             connect_callback_t on_disconnected);

  // Logs the message at debug level, then send().
  bool send_msg(const message_ptr_t& message);
  // Encodes one frame and hands it to the transport; false (logged) when
  // that throws. Any thread; each frame leaves whole.
  bool send(const message_ptr_t& message);

  // Stops for good: no reconnect, no heartbeat, connection closed, I/O thread
  // joined. Never call it from a handler of this connector.
  void stop();

  // Called by the transport with one whole received frame, readable
  // during the call. A frame that cannot be handled is logged and dropped,
  // the link kept; past the first few such lines of a second, the lines are
  // only counted, and the count is logged once the second is over (at the
  // next frame, whatever it is), when the link is lost or when the connector
  // goes.
  void on_frame(const char* frame, std::uint32_t length);
  // The 25-byte frame of an empty heartbeat, a new buffer every call.
  static network::frame_buffer_t make_heartbeat_frame();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;

 public:
  // Filled before start, only read afterwards. Declared after impl_ so it is
  // destroyed first.
  handler_table_t handler_table;
};

}  // namespace tapir::pb
