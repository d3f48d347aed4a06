#pragma once

#include <memory>
#include <string>

#include "framework/net/callbacks.h"
#include "framework/net/frame_buffer.h"

namespace asio {
class io_context;
}

namespace network {

class server_context_t;

// What an application may attach to a session (the relay tags each session
// with the type of service it announced).
class context_base_t {
 public:
  virtual ~context_base_t() = default;
  // Address of the held value.
  virtual void* value() = 0;
};

template <typename T>
class context_holder_t : public context_base_t {
 public:
  explicit context_holder_t(T v) : value_(std::move(v)) {}
  void* value() override { return &value_; }
  T& get() { return value_; }

 private:
  T value_;
};

// One accepted connection of a server_context_t, always shared-owned. It reads
// frames one after another on its own I/O thread and hands each to the
// server's on-frame callback; send() may be called from any thread. Sends
// made on the I/O thread while the frames of one read are handed over start
// their writes after those frames (or after every few dozen of them).
//
// The session refers to its server context's callbacks: the server context
// outlives every session (stop it before destroying it).
class session_t : public std::enable_shared_from_this<session_t> {
 public:
  session_t(server_context_t& server, asio::io_context& io);
  ~session_t();
  session_t(const session_t&) = delete;
  session_t& operator=(const session_t&) = delete;

  // Queues one whole frame and returns at once; the frame leaves the socket
  // whole, after the frames sent before it. A failed write is not reported
  // (the read loop finds a broken connection); a frame sent to a closed
  // session is dropped.
  void send(frame_buffer_t frame);

  // The peer's IP address as text: the session's name in log lines.
  std::string remote_address;
  // The connection's local IP address as text.
  std::string local_address;
  // Empty until an application sets it; the transport never reads it.
  std::shared_ptr<context_base_t> context;

 private:
  friend class server_context_t;
  struct impl;
  struct write_batch_t;

  // Socket options and address texts, right after the accept.
  void setup();
  // Reads what has arrived, up to the end of the buffer.
  void read();
  void on_read(const std::error_code& ec, std::size_t bytes);
  // Hands over every whole frame at the buffer's start; false when the
  // session closed meanwhile (no further read).
  bool deliver();
  // Ends the connection and tells the server (on-session-closed), once.
  void close();
  void write_next();

  std::unique_ptr<impl> impl_;
};

}  // namespace network
