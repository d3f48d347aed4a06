#pragma once

#include <memory>
#include <string>
#include <system_error>

#include "framework/net/callbacks.h"
#include "framework/net/frame_buffer.h"
#include "framework/net/line_limiter.h"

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

// One accepted connection of a server_context_t, always shared-owned. It
// reads what has arrived, hands each whole frame to the server's on-frame
// callback on its own I/O thread, and send() may be called from any thread.
//
// A send writes at once, on the sending thread, when no write of the session
// is under way; what the socket does not take waits for the session's I/O
// thread. Sends made on an I/O thread while it hands over the frames of one
// read are written after those frames (or after every few dozen of them),
// one gathered write per session.
//
// The session refers to its server context's callbacks: the server context
// outlives every session (stop it before destroying it).
class session_t : public std::enable_shared_from_this<session_t> {
 public:
  session_t(server_context_t& server, asio::io_context& io);
  ~session_t();
  session_t(const session_t&) = delete;
  session_t& operator=(const session_t&) = delete;

  // Queues one whole frame and returns without waiting; the frame leaves the
  // socket whole, after the frames sent before it. A failed write ends the
  // session on its own I/O thread like a read error: the error callback gets
  // the write's code once, and on-session-closed runs once, whichever side
  // failed first. So does a write that throws once the sending thread is
  // the writer (handing the rest over to the I/O thread failed to allocate,
  // or registering it with a write batch): the error callback gets
  // not_enough_memory, and the exception goes on to the sender (or to the
  // batch's flush). A frame sent to a closed session is dropped. A frame
  // that would make more than session_send_limit bytes wait closes the
  // session (reported to the server's overflow callback).
  void send(frame_buffer_t frame);

  // How many lines the endpoint writes about this session's bad frames. Only
  // on the session's own I/O thread, where its frames are handed over and
  // its close is announced, or once the server's I/O threads are joined.
  line_limiter_t& bad_frame_lines();

  // The peer's IP address as text: the session's name in log lines.
  std::string remote_address;
  // The connection's local IP address as text.
  std::string local_address;
  // Empty until an application sets it; the transport never reads it.
  std::shared_ptr<context_base_t> context;

 private:
  friend class server_context_t;
  struct impl;

  // Socket options and address texts, right after the accept.
  void setup();
  // Starts the read loop on the session's I/O thread.
  void read();
  // The pending read of the loop.
  void read_some();
  void on_read(const std::error_code& ec, std::size_t bytes);
  // Reads on while the socket has more; true when the loop goes on.
  bool read_rest();
  // Hands over every whole frame of what was read; true when the loop goes on.
  bool deliver(const char* data, std::size_t size);
  // Ends the connection and tells the server, once: the error callback gets
  // the failure of a writer that gave the connection up, else read_error
  // when set; then on-session-closed.
  void close(const std::error_code& read_error = std::error_code());
  // The writer's part: writes what the socket takes now and leaves the rest
  // to the I/O thread.
  void write_queued();

  std::unique_ptr<impl> impl_;
};

}  // namespace network
