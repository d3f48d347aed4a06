#pragma once

// Internal to the server transport: the state behind network::session_t.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <vector>

#include "framework/net/callbacks.h"
#include "framework/net/session.h"
#include "framework/net/write_queue.h"

namespace network {

struct session_t::impl {
  impl(server_context_t& server, asio::io_context& io_context);

  // The server context's callbacks, which outlive the session.
  const error_callback_t& error_fn;
  const frame_length_fn_t& frame_length_fn;
  const session_frame_callback_t& frame_fn;
  const session_callback_t& closed_fn;

  asio::io_context& io;
  asio::ip::tcp::socket socket;
  std::uint32_t header_size;
  // Every frame of the session is read into this buffer; it grows to the
  // largest frame and is never shrunk.
  frame_buffer_t buffer;
  // Bytes received at the buffer's start and not yet delivered: the current
  // frame so far, perhaps followed by the start of the next ones.
  std::size_t have = 0;
  bool closed = false;

  write_queue_t queue;
  // The write in flight (I/O thread only).
  std::vector<frame_buffer_t> batch;
  std::vector<asio::const_buffer> gather;
};

}  // namespace network
