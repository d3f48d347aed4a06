#pragma once

// Small helpers for the endpoint and transport tests.

#include <algorithm>
#include <arpa/inet.h>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "framework/logger/level.h"
#include "framework/pb/codec.h"
#include "protobuf/common.pb.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace net_test {

using namespace std::chrono_literals;

// The two messages the endpoint tests send: a request and a notification.
inline std::shared_ptr<session_type> announce(remote_session_type t) {
  auto m = std::make_shared<session_type>();
  m->set_type(t);
  return m;
}

inline std::shared_ptr<failed> failure(const std::string& text) {
  auto m = std::make_shared<failed>();
  m->set_msg(text);
  return m;
}

using log_capture_t = test_support::log_capture_t;

// Sockets that hold the ports free_port handed out, newest last.
struct port_reservations_t {
  std::mutex mutex;
  std::deque<int> sockets;
  ~port_reservations_t() {
    for (int fd : sockets) ::close(fd);
  }
};
inline port_reservations_t& port_reservations() {
  static port_reservations_t reservations;
  return reservations;
}

// A port nothing listens on (the system's pick), kept for this process: a
// socket of ours stays bound to it without listening. The kernel gives a
// bound port neither to another bind to port 0 nor to an outgoing
// connection, so tests running side by side never get the same one, while
// the code under test (which sets SO_REUSEADDR) can still bind and listen
// there. The newest 64 stay bound, more than any one test uses.
inline std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return 0;
  }
  auto& reservations = port_reservations();
  std::lock_guard<std::mutex> lock(reservations.mutex);
  reservations.sockets.push_back(fd);
  if (reservations.sockets.size() > 64) {
    ::close(reservations.sockets.front());
    reservations.sockets.pop_front();
  }
  return ntohs(address.sin_port);
}

// Whether fd is one of the sockets that hold free_port's ports.
inline bool holds_a_free_port(int fd) {
  auto& reservations = port_reservations();
  std::lock_guard<std::mutex> lock(reservations.mutex);
  return std::find(reservations.sockets.begin(), reservations.sockets.end(), fd) !=
         reservations.sockets.end();
}

// Task ids of this process's threads. The first call starts and joins one
// thread, so that helper threads the runtime starts with the first thread of
// a process (a sanitizer's) are already listed. Tests compare ids, not
// counts: a thread joined earlier can stay listed by the kernel for a
// moment after its join returns, and then leaves whenever it likes.
inline std::set<long> thread_ids() {
  static const bool warmed_up = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmed_up;
  std::set<long> ids;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') ids.insert(std::atol(e->d_name));
    closedir(dir);
  }
  return ids;
}

// Threads listed now that were not listed in before.
inline std::set<long> started_since(const std::set<long>& before) {
  std::set<long> started;
  for (long id : thread_ids())
    if (!before.count(id)) started.insert(id);
  return started;
}

inline std::string ids_text(const std::set<long>& ids) {
  std::string text = "{";
  for (long id : ids) text += (text.size() > 1 ? " " : "") + std::to_string(id);
  return text + "}";
}

inline void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The frame bytes of a message.
inline std::string frame_of(const google::protobuf::Message& message) {
  tapir::pb::frame_writer_t writer;
  writer.write_message(message);
  auto frame = tapir::pb::finish_frame(writer);
  return std::string(frame->begin(), frame->end());
}

// A bare 8-byte header announcing length.
inline std::string header_of(std::uint32_t length) {
  std::string h;
  put_u32(h, 1);
  put_u32(h, length);
  return h;
}

// A well-formed frame of a type name the program may not know.
inline std::string frame_named(const std::string& name, const std::string& body = {}) {
  std::string payload;
  put_u32(payload, static_cast<std::uint32_t>(name.size()));
  payload += name;
  put_u32(payload, static_cast<std::uint32_t>(body.size()));
  payload += body;
  std::string frame;
  put_u32(frame, tapir::pb::adler32(payload.data(), static_cast<std::uint32_t>(payload.size())));
  put_u32(frame, static_cast<std::uint32_t>(payload.size() + 8));
  return frame + payload;
}

// A plain listening socket on an ephemeral port that the test drives by hand:
// accept, read and write raw bytes, with deadlines.
class raw_server_t {
 public:
  raw_server_t() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::tcp::v4(), 0)) {
    acceptor_.non_blocking(true);
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Accepts the next connection; false at the deadline.
  bool accept(std::chrono::milliseconds timeout = 10s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      asio::error_code ec;
      asio::ip::tcp::socket s(io_);
      acceptor_.accept(s, ec);
      if (!ec) {
        s.non_blocking(true);
        peer_ = std::move(s);
        return true;
      }
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
  }

  // Exactly n bytes from the accepted connection; fewer at the deadline or
  // when the peer closes.
  std::string read(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    std::string out;
    auto until = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    while (out.size() < n) {
      asio::error_code ec;
      std::size_t got = peer_.read_some(asio::buffer(buf, std::min(sizeof buf, n - out.size())), ec);
      if (!ec) {
        out.append(buf, got);
        continue;
      }
      if (ec != asio::error::would_block) break;
      if (std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(1ms);
    }
    return out;
  }

  // True when the peer has closed the connection before the deadline.
  bool wait_eof(std::chrono::milliseconds timeout = 10s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    for (;;) {
      asio::error_code ec;
      peer_.read_some(asio::buffer(buf), ec);
      if (ec && ec != asio::error::would_block) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      if (ec) std::this_thread::sleep_for(1ms);
    }
  }

  bool write(const std::string& bytes) {
    peer_.non_blocking(false);
    asio::error_code ec;
    asio::write(peer_, asio::buffer(bytes), ec);
    peer_.non_blocking(true);
    return !ec;
  }

  void close_peer() {
    asio::error_code ec;
    peer_.close(ec);
  }
  // Aborts the accepted connection: the peer gets a reset, not an end of file.
  void reset_peer() {
    asio::error_code ec;
    peer_.set_option(asio::socket_base::linger(true, 0), ec);
    peer_.close(ec);
  }
  // Stops listening too: connects are refused from now on.
  void close_all() {
    asio::error_code ec;
    peer_.close(ec);
    acceptor_.close(ec);
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::socket peer_{io_};
};

}  // namespace net_test
