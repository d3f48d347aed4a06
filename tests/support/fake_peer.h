#pragma once

// Stand-ins for the peers of a service under test, over real loopback
// sockets: fake_server_t for the main server (port 22201) or any other
// server, fake_client_t for a program that connects to a service.
//
//   test_support::fake_server_t main_server(22201);          // LOCK_PORTS
//   ASSERT_TRUE(main_server.listening());
//   main_server.set_auto_reply([](const tapir::pb::message_ptr_t& m) -> tapir::pb::message_ptr_t {
//     if (m->GetTypeName() == "arena.report_rewards_req") return make_ack(m);
//     return nullptr;
//   });
//   ... start the service ...
//   ASSERT_TRUE(main_server.inbox.wait_for<session_type>(1));
//   main_server.send_to_last(config);
//
//   test_support::fake_client_t terminal;
//   ASSERT_TRUE(terminal.connect(15501));
//   terminal.send(match_result);
//   ASSERT_TRUE(terminal.inbox.wait_for("arena.not_achieved", 3));
//   auto acks = terminal.inbox.messages<arena::not_achieved>();
//
// Heartbeats are recorded like every other message.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/message.h>

#include "framework/pb/message_ptr.h"

namespace network {
class session_t;
}
namespace tapir::pb {
class server_t;
}

namespace test_support {

using std::chrono::milliseconds;

// One received message.
struct received_t {
  std::string type;                           // full type name, e.g. "core.netbar_info"
  tapir::pb::message_ptr_t message;           // a copy of the decoded message
  std::weak_ptr<network::session_t> session;  // the sender (fake_server_t only)
};

// Every message a fake peer received, in order of arrival; safe to read from
// the test thread while the peer's I/O thread adds to it.
class inbox_t {
 public:
  void add(received_t item);

  // Waits until at least n messages of the type have arrived; false when the
  // deadline passes first.
  bool wait_for(const std::string& type, std::size_t n = 1,
                milliseconds timeout = std::chrono::seconds(10)) const;
  template <typename Msg>
  bool wait_for(std::size_t n = 1, milliseconds timeout = std::chrono::seconds(10)) const {
    return wait_for(Msg::descriptor()->full_name(), n, timeout);
  }
  // Waits until at least n messages of any type have arrived.
  bool wait_total(std::size_t n, milliseconds timeout = std::chrono::seconds(10)) const;

  std::size_t count(const std::string& type) const;
  std::vector<received_t> all() const;
  std::vector<received_t> of_type(const std::string& type) const;
  // The messages of one generated type, in order.
  template <typename Msg>
  std::vector<std::shared_ptr<Msg>> messages() const {
    std::vector<std::shared_ptr<Msg>> out;
    for (auto& r : of_type(Msg::descriptor()->full_name()))
      out.push_back(std::dynamic_pointer_cast<Msg>(r.message));
    return out;
  }
  // The newest message of the type, or null.
  template <typename Msg>
  std::shared_ptr<Msg> last() const {
    auto all_of = messages<Msg>();
    return all_of.empty() ? nullptr : all_of.back();
  }
  void clear();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<received_t> items_;
};

// A tapir::pb::server_t on a fixed port with one I/O thread that records
// every message (through its default handler) and holds every open session.
class fake_server_t {
 public:
  // Reply for a received message, or null for none. Runs on the I/O thread.
  using reply_fn_t = std::function<tapir::pb::message_ptr_t(const tapir::pb::message_ptr_t&)>;

  explicit fake_server_t(std::uint16_t port);
  // Stops the server and closes its sessions (destroy it to cut the peers off).
  ~fake_server_t();
  fake_server_t(const fake_server_t&) = delete;
  fake_server_t& operator=(const fake_server_t&) = delete;

  // False when the port could not be bound.
  bool listening() const { return listening_; }

  inbox_t inbox;

  // Open sessions (connected, not yet closed) and sessions ever accepted.
  std::size_t session_count() const;
  std::size_t accepted_count() const;
  bool wait_sessions(std::size_t n, milliseconds timeout = std::chrono::seconds(10)) const;

  // Sends to the newest open session; false when there is none.
  bool send_to_last(const tapir::pb::message_ptr_t& message);
  // Any bytes, as they are (broken frames), to the newest open session.
  bool send_raw_to_last(const std::string& bytes);
  // Sends to every open session; returns how many got it.
  std::size_t send_to_all(const tapir::pb::message_ptr_t& message);
  // Sends to the session a received message came from; false when it is gone.
  bool reply_to(const received_t& request, const tapir::pb::message_ptr_t& message);

  // Installed or replaced at any time; empty removes it.
  void set_auto_reply(reply_fn_t fn);

  // Every line the server endpoint logged ("level text").
  std::vector<std::string> log_lines() const;

 private:
  void on_message(const std::shared_ptr<network::session_t>& session,
                  const tapir::pb::message_ptr_t& message);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::shared_ptr<network::session_t>> sessions_;
  std::size_t accepted_ = 0;
  reply_fn_t reply_fn_;
  std::vector<std::string> log_;
  bool listening_ = false;
  std::unique_ptr<tapir::pb::server_t> server_;
};

// A plain TCP client that sends messages (or raw bytes) as frames and
// records every frame it receives; no heartbeat, no reconnect.
class fake_client_t {
 public:
  fake_client_t();
  ~fake_client_t();
  fake_client_t(const fake_client_t&) = delete;
  fake_client_t& operator=(const fake_client_t&) = delete;

  // Connects to 127.0.0.1:port; false when nobody accepts.
  bool connect(std::uint16_t port);
  // One message as one frame; false when not connected or the write fails.
  bool send(const tapir::pb::message_ptr_t& message);
  bool send(const google::protobuf::Message& message);
  // Any bytes, as they are (broken frames).
  bool send_raw(const std::string& bytes);

  inbox_t inbox;

  // True from connect until the peer closes (or close()).
  bool connected() const;
  // Waits until the peer has closed the connection.
  bool wait_closed(milliseconds timeout = std::chrono::seconds(10)) const;
  // Frames that could not be decoded so far.
  std::size_t bad_frames() const;
  void close();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace test_support
