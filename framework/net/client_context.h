#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/net/callbacks.h"

namespace network {

// The TCP client under tapir::pb::connector_t: one connection, its own
// io_context and I/O thread. The first connect runs on the caller's thread
// under a time limit; afterwards every completion (received frames, write
// failures, reconnects, the periodic frame) runs on the I/O thread.
//
//   client_context_t ctx(on_error, frame_header_size, frame_length_from_header);
//   ctx.set_callbacks(on_connected, on_disconnect);
//   ctx.start_timer(30, make_heartbeat_frame);
//   if (ctx.connect("127.0.0.1", 22201, on_frame, 50000000)) ctx.send(frame);
//   ...
//   ctx.stop();
//
// Callbacks are set before connect and only read afterwards.
class client_context_t {
 public:
  client_context_t(error_callback_t error_fn, header_size_fn_t header_size_fn,
                   frame_length_fn_t frame_length_fn);
  // Stops and joins the I/O thread if stop() was not called.
  ~client_context_t();
  client_context_t(const client_context_t&) = delete;
  client_context_t& operator=(const client_context_t&) = delete;

  // on_connected runs after every successful connect and reconnect; on
  // disconnect runs after a failed write and returns true to reconnect.
  void set_callbacks(connect_callback_t on_connected, disconnect_callback_t on_disconnect);

  // Every period_seconds, builds a frame and sends it. It runs on the I/O
  // thread, so nothing is sent before the first successful connect.
  void start_timer(std::int64_t period_seconds, frame_builder_t builder);

  // Connects on the caller's thread within time_limit (units of 100 ns). host
  // must be a literal IP address here; reconnects resolve it. On success
  // starts the I/O thread, calls on-connected on this thread and starts
  // reading; on failure reports to the error callback and returns false.
  bool connect(const std::string& host, std::uint16_t port, frame_callback_t on_frame,
               std::int64_t time_limit);

  // Queues one whole frame and returns without waiting; any thread. When no
  // write is under way the calling thread writes what the socket takes at
  // once; the rest goes out from the I/O thread. Frames leave whole and in
  // order. A failed write is reported, calls on-disconnect and
  // reconnects when that returns true; the frames of the failed write are
  // lost. Frames sent before the first connect go out once it succeeds;
  // after a failed first connect or a stop they are dropped.
  void send(frame_buffer_t frame);

  // Stops for good: no reconnect any more, heartbeat cancelled, socket
  // closed, I/O thread ended and joined. Never call it from the I/O thread.
  void stop();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace network
