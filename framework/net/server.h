#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/logger/level.h"
#include "framework/net/callbacks.h"
#include "framework/net/frame_buffer.h"
#include "framework/net/session.h"
#include "framework/pb/handler_table.h"
#include "framework/pb/message_ptr.h"

namespace tapir::pb {

// On-session-connected and on-session-closed.
using session_callback_t = network::session_callback_t;
// Asked before each per-message debug line; empty means always log it.
using debug_enabled_fn_t = network::debug_enabled_fn_t;

// The server endpoint a service embeds: accepts sessions, decodes their
// frames, dispatches each message with its session through handler_table and
// sends a non-empty reply back on the same session.
//
//   server_t server("arena server", log);
//   server.handler_table.reg_handler<arena::match_result>(...);
//   if (!server.start(15501, on_connected, on_closed, 1)) ...;
//   server.send(session, msg);   // any thread
//
// The server keeps no list of sessions, only those whose bad-frame lines
// are held back and not counted in the log yet; hold the shared pointers
// you need.
class server_t {
 public:
  // log must not be empty; debug_enabled (may be empty) says whether the
  // per-message debug lines are wanted. Nothing listens yet.
  server_t(std::string name, log_callback_t log, debug_enabled_fn_t debug_enabled = {});
  // Stops the I/O threads if they still run, as stop() does.
  ~server_t();
  server_t(const server_t&) = delete;
  server_t& operator=(const server_t&) = delete;

  // Listens on every local IPv4 address of port with io_threads I/O threads
  // (0: one per hardware thread); false (logged) when it cannot. Both
  // callbacks run on the I/O threads and may be empty. Called once, after the
  // handlers are registered.
  bool start(std::uint16_t port, session_callback_t on_session_connected,
             session_callback_t on_session_closed, std::uint8_t io_threads);

  // Encodes one frame and queues it on the session; false (logged) when
  // encoding throws. Any thread. A failed write is logged later, once, and
  // ends the session (on-session-closed).
  bool send(const session_ptr_t& session, const message_ptr_t& message);

  // The same for every session of a range of session pointers, with the
  // frame encoded once and shared by all of them. Same bytes and log lines
  // as one send() per session.
  template <typename Sessions>
  void send_to_each(const Sessions& sessions, const message_ptr_t& message) {
    if (!message) return;
    network::frame_buffer_t frame;
    for (const auto& session : sessions) {
      if (!session) continue;
      if (!frame && !encode(session, message, frame)) continue;
      session->send(frame);
    }
  }

  // Stops accepting, stops the I/O threads and joins them. Open sessions get
  // no on-session-closed call; the bad-frame lines they held back are
  // counted in the log (once). Never call it from a handler of this server.
  void stop();

  // Called by the transport with one whole frame, readable during the call.
  // A frame that cannot be handled is logged and dropped, the session kept;
  // past the first few such lines of a second, a session's lines are only
  // counted, and the count is logged once the second is over (at the
  // session's next frame, whatever it is), when it closes or when the
  // server stops.
  void on_frame(const session_ptr_t& session, const char* frame, std::uint32_t length);

 private:
  struct impl;
  // The message's frame; false, logged for session, when encoding throws.
  bool encode(const session_ptr_t& session, const message_ptr_t& message,
              network::frame_buffer_t& frame);
  std::unique_ptr<impl> impl_;

 public:
  // Filled before start, only read afterwards. Declared after impl_ so it is
  // destroyed first.
  handler_table_t handler_table;
};

}  // namespace tapir::pb
