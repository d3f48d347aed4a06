#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "framework/net/callbacks.h"
#include "framework/net/io_service_pool.h"

namespace network {

// The TCP server under tapir::pb::server_t: listens on every local IPv4
// address of one port, accepts on the first I/O thread of its pool and gives
// each session the next I/O thread in turn.
//
//   server_context_t ctx(on_error, frame_header_size, frame_length_from_header);
//   ctx.set_callbacks(on_connected, on_closed);
//   ctx.frame_fn = on_frame;
//   ctx.overflow_fn = on_overflow;   // optional
//   ctx.listen(port, io_threads);
//   ...
//   ctx.stop();
//
// All callbacks are set before listen and only read afterwards.
class server_context_t {
 public:
  server_context_t(error_callback_t error_fn, header_size_fn_t header_size_fn,
                   frame_length_fn_t frame_length_fn);
  // Stops and joins the I/O threads if stop() was not called.
  ~server_context_t();
  server_context_t(const server_context_t&) = delete;
  server_context_t& operator=(const server_context_t&) = delete;

  void set_callbacks(session_callback_t connected, session_callback_t closed);

  // Starts the pool and listens; false after the error callback when the port
  // cannot be opened, bound or listened on (the pool's threads keep running).
  bool listen(std::uint16_t port, std::uint8_t io_threads);

  // Stops accepting, stops every I/O thread and joins it. Sessions still open
  // get no on-session-closed call. Never call it from an I/O thread of this
  // server. Failures go to the error callback.
  void stop();

  error_callback_t error_fn;
  header_size_fn_t header_size_fn;
  frame_length_fn_t frame_length_fn;
  session_callback_t connected_fn;
  session_callback_t closed_fn;
  session_frame_callback_t frame_fn;
  // May be empty; called on the sending thread.
  session_overflow_callback_t overflow_fn;
  std::atomic<bool> stopped{false};

 private:
  struct impl;
  void accept();
  void on_accept(const std::error_code& ec, const session_ptr_t& session);

  std::unique_ptr<impl> impl_;
};

}  // namespace network
