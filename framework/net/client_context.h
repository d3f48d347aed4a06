#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/net/callbacks.h"

namespace network {

// Most bytes that may wait to be sent on the link, as on a server session: a
// main server that stops reading costs this much memory at most.
constexpr std::size_t client_send_limit = session_send_limit;

// How long a connection must stay up before its loss is reconnected at once
// and the pause between tries starts again from its shortest.
constexpr std::chrono::seconds link_proven_after{3};

// The link's unsent bytes would have passed client_send_limit: unsent_bytes
// were waiting and are dropped, and the link is given up (on-disconnect and
// a reconnect follow).
using send_overflow_callback_t = std::function<void(std::size_t unsent_bytes)>;
// Frames given up unsent: they waited on a link that was lost, for a
// reconnect that failed, or passed client_send_limit while the link was down.
using frames_dropped_callback_t = std::function<void(std::size_t frames)>;

// The TCP client under tapir::pb::connector_t: one connection, its own
// io_context and I/O thread. The first connect runs on the caller's thread
// under a time limit; afterwards every completion (received frames, a lost
// link, reconnects, the periodic frame) runs on the I/O thread.
//
//   client_context_t ctx(on_error, frame_header_size, frame_length_from_header);
//   ctx.set_callbacks(on_connected, on_disconnect);
//   ctx.set_loss_callbacks(on_overflow, on_dropped);
//   ctx.start_timer(30, make_heartbeat_frame);
//   if (ctx.connect("127.0.0.1", 22201, on_frame, 50000000)) ctx.send(frame);
//   ...
//   ctx.stop();
//
// The link counts as lost as soon as the read loop ends (end of file, read
// error, an impossible length), a write fails or the unsent bytes pass
// client_send_limit: the error is reported, on-disconnect is called, and when
// it returns true the I/O thread reconnects, trying again by itself after 1 s,
// then after twice as long each time up to the periodic frame's period, until
// a try succeeds. Nothing more is written to a lost connection. A connection
// lost within link_proven_after of its start does not count as a success:
// the next try waits for the current pause, which goes on doubling, so a
// peer that accepts and closes at once costs a few tries a minute.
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

  // on_connected runs after every successful connect and reconnect; what it
  // sends leaves first on the new connection. on_disconnect runs once per
  // lost link and returns true to reconnect.
  void set_callbacks(connect_callback_t on_connected, disconnect_callback_t on_disconnect);
  // Both may be empty.
  void set_loss_callbacks(send_overflow_callback_t on_overflow,
                          frames_dropped_callback_t on_dropped);

  // Every period_seconds, builds a frame and sends it while the link is up.
  // It runs on the I/O thread, so nothing is sent before the first
  // successful connect. The period also bounds the pause between reconnect
  // tries (30 s without a period).
  void start_timer(std::int64_t period_seconds, frame_builder_t builder);

  // Connects on the caller's thread within time_limit (units of 100 ns); each
  // later reconnect try gets the same limit. host must be a literal IP
  // address here; reconnects resolve it. On success starts the I/O thread,
  // calls on-connected on this thread and starts reading; on failure reports
  // to the error callback and returns false, and the transport stays idle.
  bool connect(const std::string& host, std::uint16_t port, frame_callback_t on_frame,
               std::int64_t time_limit);

  // Queues one whole frame and returns without waiting; any thread. When no
  // write is under way the calling thread writes what the socket takes at
  // once; the rest goes out from the I/O thread. Frames leave whole and in
  // order; an empty frame queues nothing. Frames sent while the link is down
  // wait for the next connection and follow what on-connected sends there;
  // when the try fails they are dropped and counted. Frames sent before the
  // first connect go out once it succeeds; after a failed first connect or a
  // stop they are dropped. A write that throws once the calling thread is the
  // writer (handing the rest over to the I/O thread failed to allocate, or
  // registering it with a write batch) loses the link as a failed write does,
  // reported as not_enough_memory; the exception goes on to the caller (or
  // to the batch's flush).
  void send(frame_buffer_t frame);

  // Stops for good: from its start on no reconnect and no on-connected; the
  // heartbeat cancelled, a reconnect under way abandoned, the socket closed,
  // the I/O thread ended and joined. Never call it from the I/O thread.
  void stop();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace network
