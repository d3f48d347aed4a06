#pragma once

// A main-server stand-in for tests of the link to it: it listens on a port,
// serves the newest connection (an older one is closed when a new one
// comes), records every message with the number of the connection it came
// on, and can drop the connection, stop reading, stop listening and come
// back, or close every connection as soon as it is accepted.
//
//   net_test::link_peer_t main_server(22201);
//   ASSERT_TRUE(main_server.listening());
//   ... start the service ...
//   ASSERT_TRUE(main_server.wait_for("session_type", 1));
//   main_server.close_connection();       // the service reconnects
//   ASSERT_TRUE(main_server.wait_connections(2));
//   auto got = main_server.received();    // {connection, type, message}

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/message.h>

#include "framework/net/callbacks.h"
#include "framework/pb/codec.h"
#include "tests/support/frame_round_trip.h"

namespace net_test {

class link_peer_t {
 public:
  struct received_t {
    std::size_t connection;  // 1 for the first connection accepted
    std::string type;        // full type name
    tapir::pb::message_ptr_t message;
  };

  explicit link_peer_t(std::uint16_t port) : port_(port) {
    listening_ = call([this] { return open_acceptor(); });
    thread_ = std::thread([this] {
      auto work = asio::make_work_guard(io_);
      io_.run();
    });
  }
  ~link_peer_t() {
    asio::post(io_, [this] {
      close_all();
      io_.stop();
    });
    thread_.join();
  }
  link_peer_t(const link_peer_t&) = delete;
  link_peer_t& operator=(const link_peer_t&) = delete;

  bool listening() const { return listening_; }

  // Closes the connection; new ones are still accepted.
  void close_connection() {
    call([this] {
      close_current();
      return true;
    });
  }
  // Aborts the connection: the peer gets a reset, not an end of file.
  void reset_connection() {
    call([this] {
      if (current_) {
        asio::error_code ignored;
        current_->socket.set_option(asio::socket_base::linger(true, 0), ignored);
      }
      close_current();
      return true;
    });
  }
  // Closes the connection and stops listening: connects are refused.
  void stop_listening() {
    call([this] {
      close_all();
      return true;
    });
    listening_ = false;
  }
  // Listens again after stop_listening().
  bool listen() {
    listening_ = call([this] { return open_acceptor(); });
    return listening_;
  }

  // While on, every connection is closed as soon as it is accepted (it
  // still counts among the connections); the current one is closed too.
  void close_on_accept(bool on) {
    call([this, on] {
      closing_on_accept_ = on;
      if (on) close_current();
      return true;
    });
  }

  // Stops reading (the connection's data stays in the socket), from the
  // current read on; connections accepted meanwhile are not read either.
  void pause_reading() {
    call([this] {
      paused_ = true;
      return true;
    });
  }
  void resume_reading() {
    call([this] {
      paused_ = false;
      if (current_ && !current_->reading) read(current_);
      return true;
    });
  }

  // One message as one frame on the current connection; false without one.
  bool send(const google::protobuf::Message& message) {
    return send_raw(test_support::frame_bytes(message));
  }
  // Any bytes, as they are.
  bool send_raw(const std::string& bytes) {
    return call([this, &bytes] {
      if (!current_) return false;
      asio::error_code ec;
      asio::write(current_->socket, asio::buffer(bytes), ec);
      return !ec;
    });
  }

  std::size_t connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
  }
  bool wait_connections(std::size_t n,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return accepted_ >= n; });
  }

  std::vector<received_t> received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  std::size_t count(const std::string& type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : received_) n += r.type == type;
    return n;
  }
  // Waits until n messages of the type have arrived in all.
  bool wait_for(const std::string& type, std::size_t n,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t found = 0;
      for (const auto& r : received_) found += r.type == type;
      return found >= n;
    });
  }
  // Frames that could not be taken: an impossible length or bytes that do
  // not decode.
  std::size_t bad_frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bad_frames_;
  }
  // Connections the peer closed inside a frame: a client that gives up a
  // connection while writing leaves at most one such tail on it.
  std::size_t cut_frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cut_frames_;
  }

 private:
  struct connection_t {
    explicit connection_t(asio::io_context& io) : socket(io) {}
    asio::ip::tcp::socket socket;
    std::size_t number = 0;
    bool reading = false;
    std::vector<char> pending;
    char buffer[65536];
  };
  using connection_ptr = std::shared_ptr<connection_t>;

  // Runs fn on the I/O thread (or here, before it runs) and returns its result.
  template <typename Fn>
  bool call(Fn fn) {
    if (!thread_.joinable()) return fn();
    std::promise<bool> done;
    asio::post(io_, [&] { done.set_value(fn()); });
    return done.get_future().get();
  }

  bool open_acceptor() {
    asio::error_code ec;
    acceptor_ = std::make_unique<asio::ip::tcp::acceptor>(io_);
    acceptor_->open(asio::ip::tcp::v4(), ec);
    if (!ec) acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_->bind(asio::ip::tcp::endpoint(asio::ip::tcp::v4(), port_), ec);
    if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      acceptor_.reset();
      return false;
    }
    accept();
    return true;
  }

  void accept() {
    auto next = std::make_shared<connection_t>(io_);
    auto* acceptor = acceptor_.get();
    acceptor->async_accept(next->socket, [this, next, acceptor](const std::error_code& ec) {
      if (ec || acceptor != acceptor_.get()) return;
      close_current();
      asio::error_code ignored;
      next->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        next->number = ++accepted_;
      }
      changed_.notify_all();
      if (closing_on_accept_) {
        next->socket.close(ignored);
        accept();
        return;
      }
      current_ = next;
      if (!paused_) read(next);
      accept();
    });
  }

  void read(const connection_ptr& c) {
    c->reading = true;
    c->socket.async_read_some(asio::buffer(c->buffer),
                              [this, c](const std::error_code& ec, std::size_t n) {
                                c->reading = false;
                                if (ec) {
                                  // A frame cut off by the peer (not by us).
                                  if (ec != asio::error::operation_aborted && !c->pending.empty()) {
                                    std::lock_guard<std::mutex> lock(mutex_);
                                    ++cut_frames_;
                                  }
                                  if (c == current_) close_current();
                                  return;
                                }
                                c->pending.insert(c->pending.end(), c->buffer, c->buffer + n);
                                take_frames(*c);
                                if (c == current_ && !paused_) read(c);
                              });
  }

  void take_frames(connection_t& c) {
    test_support::take_messages(
        c.pending,
        [&](const tapir::pb::message_ptr_t& message) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back({c.number, message->GetTypeName(), message});
          }
          changed_.notify_all();
        },
        [this] { add_bad(); });
  }

  void add_bad() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++bad_frames_;
  }

  void close_current() {
    if (!current_) return;
    asio::error_code ignored;
    current_->socket.close(ignored);
    current_.reset();
  }

  // The acceptor goes first: a reconnect made in between would otherwise be
  // taken by the system on the still-listening socket.
  void close_all() {
    if (acceptor_) {
      asio::error_code ignored;
      acceptor_->close(ignored);
      acceptor_.reset();
    }
    close_current();
  }

  const std::uint16_t port_;
  asio::io_context io_;
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
  connection_ptr current_;
  bool paused_ = false;
  bool closing_on_accept_ = false;
  std::atomic<bool> listening_{false};
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t accepted_ = 0;
  std::size_t bad_frames_ = 0;
  std::size_t cut_frames_ = 0;
  std::vector<received_t> received_;
};

}  // namespace net_test
