#pragma once

// Internal to the server transport: the state behind network::session_t.

#include <array>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "framework/net/callbacks.h"
#include "framework/net/frame_assembler.h"
#include "framework/net/line_limiter.h"
#include "framework/net/session.h"
#include "framework/net/write_queue.h"

namespace network {

struct session_t::impl {
  impl(server_context_t& server, asio::io_context& io_context);

  // The server context's callbacks, which outlive the session.
  const error_callback_t& error_fn;
  const session_frame_callback_t& frame_fn;
  const session_callback_t& closed_fn;
  const session_overflow_callback_t& overflow_fn;

  asio::io_context& io;
  asio::ip::tcp::socket socket;
  // Where the pending read puts what arrives first: small, since every
  // session has one all the time; a read that fills it goes on in the I/O
  // thread's own larger buffer.
  std::array<char, 1024> first_bytes;
  // The bytes of a frame that has not fully arrived (I/O thread only).
  frame_assembler_t frames;
  bool closed = false;
  // The endpoint's count of this session's bad-frame lines (I/O thread only).
  line_limiter_t bad_frame_lines;

  write_queue_t queue{session_send_limit};
};

}  // namespace network
