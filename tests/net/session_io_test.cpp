// The server transport's read and write paths under load: frames cut out of
// one read and across reads, memory held for frames that never arrive, a
// peer that stops reading, fan-out while sessions come and go, and writes
// that fail.

#include <arpa/inet.h>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/net/server.h"
#include "framework/net/server_context.h"
#include "framework/net/session.h"
#include "protobuf/common.pb.h"
#include "tests/net/net_test_util.h"
#include "tests/support/fake_peer.h"

namespace {

using namespace std::chrono_literals;
using net_test::log_capture_t;
using tapir::pb::message_ptr_t;
using tapir::pb::session_ptr_t;
using test_support::fake_client_t;
using test_support::wait_until;

// True when every connection this process accepted on port (its server
// ends, the listening socket left out) has been reset by its peer; false
// when there is none.
bool server_ends_reset(std::uint16_t port) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return false;
  int found = 0, reset = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (net_test::holds_a_free_port(fd)) continue;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port) {
      continue;
    }
    tcp_info info{};
    length = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_state == TCP_LISTEN) {
      continue;
    }
    ++found;
    reset += info.tcpi_state == TCP_CLOSE;
  }
  closedir(dir);
  return found > 0 && found == reset;
}

// Resident memory of this process, in KiB.
long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

// Plain blocking sockets to the server, driven by hand.
struct raw_clients_t {
  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> sockets;

  asio::ip::tcp::socket& connect(std::uint16_t port) {
    sockets.push_back(std::make_unique<asio::ip::tcp::socket>(io));
    sockets.back()->connect({asio::ip::make_address("127.0.0.1"), port});
    return *sockets.back();
  }
};

// A frame of the transport's own: a bare header announcing length, then
// the payload.
std::string raw_frame(const std::string& payload) {
  return net_test::header_of(static_cast<std::uint32_t>(8 + payload.size())) + payload;
}

struct delivered_t {
  std::mutex mutex;
  std::vector<std::string> frames;
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
  }
};

TEST(session_reads, frames_in_one_segment_and_across_reads_arrive_whole_and_in_order) {
  delivered_t delivered;
  network::server_context_t ctx([](const std::error_code&) {}, tapir::pb::frame_header_size,
                                tapir::pb::frame_length_from_header);
  ctx.frame_fn = [&](const session_ptr_t&, const char* frame, std::uint32_t length) {
    std::lock_guard<std::mutex> lock(delivered.mutex);
    delivered.frames.emplace_back(frame, length);
  };
  const std::uint16_t port = net_test::free_port();
  ASSERT_TRUE(ctx.listen(port, 1));
  raw_clients_t clients;
  auto& socket = clients.connect(port);

  // Many small frames (bare headers among them) in one write, then frames
  // larger than one read, then one frame in three pieces.
  std::vector<std::string> sent;
  std::string segment;
  for (int i = 0; i < 500; ++i) {
    sent.push_back(i % 7 == 0 ? net_test::header_of(8) : raw_frame(std::to_string(i)));
    segment += sent.back();
  }
  for (std::size_t size : {70000u, 200000u, 65536u - 8u}) {
    sent.push_back(raw_frame(std::string(size, static_cast<char>('a' + size % 26))));
    segment += sent.back();
  }
  asio::write(socket, asio::buffer(segment));
  const std::string split = raw_frame(std::string(1000, 's'));
  sent.push_back(split);
  for (const auto& piece : {split.substr(0, 5), split.substr(5, 500), split.substr(505)}) {
    asio::write(socket, asio::buffer(piece));
    // Gives the server a chance to read each piece on its own.
    std::this_thread::sleep_for(20ms);
  }

  ASSERT_TRUE(wait_until([&] { return delivered.size() == sent.size(); }));
  ctx.stop();
  std::lock_guard<std::mutex> lock(delivered.mutex);
  ASSERT_EQ(delivered.frames.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(delivered.frames[i], sent[i]) << i;
}

// A header announcing the largest accepted frame, and then nothing: the
// session keeps the bytes that came, not what was announced.
TEST(session_reads, announced_length_reserves_no_memory) {
  std::atomic<int> delivered{0};
  network::server_context_t ctx([](const std::error_code&) {}, tapir::pb::frame_header_size,
                                tapir::pb::frame_length_from_header);
  ctx.frame_fn = [&](const session_ptr_t&, const char*, std::uint32_t) { ++delivered; };
  const std::uint16_t port = net_test::free_port();
  ASSERT_TRUE(ctx.listen(port, 1));

  constexpr int connections = 50;
  raw_clients_t clients;
  // One connection first, so the thread's own read buffer is counted before.
  asio::write(clients.connect(port), asio::buffer(net_test::header_of(8)));
  ASSERT_TRUE(wait_until([&] { return delivered == 1; }));
  const long before = rss_kib();
  for (int i = 0; i < connections; ++i) {
    asio::write(clients.connect(port), asio::buffer(net_test::header_of(10485759)));
  }
  // Sent after every announcement, on the same single I/O thread: once it
  // arrives, the announcements have been read.
  asio::write(clients.connect(port), asio::buffer(net_test::header_of(8)));
  ASSERT_TRUE(wait_until([&] { return delivered == 2; }));
  const long grown_kib = rss_kib() - before;
  ctx.stop();
  EXPECT_LT(grown_kib, connections * 256) << "RSS grew by " << grown_kib << " KiB";
}

// Sessions kept from on-session-open until on-session-closed, whose calls
// are counted per session and in all.
struct session_registry_t {
  void opened(const session_ptr_t& s) {
    std::lock_guard<std::mutex> lock(mutex);
    sessions.push_back(s);
  }
  void closed_one(const session_ptr_t& s) {
    std::lock_guard<std::mutex> lock(mutex);
    sessions.erase(std::remove(sessions.begin(), sessions.end(), s), sessions.end());
    ++closes[s.get()];
    ++closed;
  }
  std::vector<session_ptr_t> registered() {
    std::lock_guard<std::mutex> lock(mutex);
    return sessions;
  }

  std::mutex mutex;
  std::vector<session_ptr_t> sessions;
  std::map<const network::session_t*, int> closes;
  std::atomic<int> closed{0};
};

// The fan-out handler: every `failed` goes to every session known.
struct fan_out_server_t : session_registry_t {
  explicit fan_out_server_t(std::uint8_t threads) : server("fan out", log.callback()) {
    server.handler_table.reg_handler<failed>(
        [this](const session_ptr_t&, const std::shared_ptr<failed>& m) -> message_ptr_t {
          std::lock_guard<std::mutex> lock(mutex);
          server.send_to_each(sessions, m);
          return nullptr;
        });
    EXPECT_TRUE(server.start(
        port, [this](const session_ptr_t& s) { opened(s); },
        [this](const session_ptr_t& s) { closed_one(s); }, threads));
  }
  // Sessions go before the server's I/O contexts do.
  ~fan_out_server_t() {
    server.stop();
    std::lock_guard<std::mutex> lock(mutex);
    sessions.clear();
  }
  std::size_t session_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return sessions.size();
  }

  log_capture_t log;
  const std::uint16_t port = net_test::free_port();
  tapir::pb::server_t server;
};

// The frames of one burst, numbered: "<i>:<padding>".
std::string numbered_burst(int frames, std::size_t padding) {
  std::string burst;
  for (int i = 0; i < frames; ++i) {
    burst += net_test::frame_of(*net_test::failure(std::to_string(i) + ":" + std::string(padding, 'p')));
  }
  return burst;
}

void expect_numbered(const fake_client_t& client, int frames) {
  EXPECT_EQ(client.bad_frames(), 0u);
  const auto got = client.inbox.messages<failed>();
  ASSERT_EQ(got.size(), std::size_t(frames));
  for (int i = 0; i < frames; ++i) {
    const std::string& text = got[i]->msg();
    ASSERT_EQ(text.substr(0, text.find(':')), std::to_string(i));
  }
}

// A session that stops reading is cut off once 32 MiB wait for it; the
// other sessions keep every frame.
TEST(session_writes, peer_that_never_reads_is_closed_at_the_limit_others_get_everything) {
  fan_out_server_t server(2);
  // It takes next to nothing into its own socket buffer either.
  raw_clients_t stuck;
  stuck.sockets.push_back(std::make_unique<asio::ip::tcp::socket>(stuck.io));
  stuck.sockets.back()->open(asio::ip::tcp::v4());
  stuck.sockets.back()->set_option(asio::socket_base::receive_buffer_size(4096));
  stuck.sockets.back()->connect({asio::ip::make_address("127.0.0.1"), server.port});
  fake_client_t reader;
  fake_client_t sender;
  ASSERT_TRUE(reader.connect(server.port));
  ASSERT_TRUE(sender.connect(server.port));
  ASSERT_TRUE(wait_until([&] { return server.session_count() == 3; }));

  // Past the limit plus what the kernel buffers for the stuck peer (its
  // send buffer grows to 4 MiB).
  constexpr int frames = 640;
  const std::string burst = numbered_burst(frames, 64 * 1024);
  ASSERT_TRUE(sender.send_raw(burst));

  ASSERT_TRUE(reader.inbox.wait_for<failed>(frames, 60s));
  expect_numbered(reader, frames);
  ASSERT_TRUE(wait_until([&] { return server.closed == 1; }));
  EXPECT_EQ(server.session_count(), 2u);
  const auto lines = server.log.lines();
  std::size_t overflow_lines = 0;
  for (const auto& [level, text] : lines) {
    if (text.find("server[fan out") == 0 && text.find("] session[127.0.0.1] closed: ") != std::string::npos) {
      ++overflow_lines;
      EXPECT_EQ(level, logger::error);
      EXPECT_NE(text.find(" bytes wait unsent"), std::string::npos) << text;
    }
  }
  EXPECT_EQ(overflow_lines, 1u) << server.log.dump();
}

// Sessions on four I/O threads; while a burst is fanned out, other clients
// connect and leave. Those that stay get every frame once, in order.
TEST(session_writes, fan_out_while_sessions_come_and_go) {
  fan_out_server_t server(4);
  constexpr std::size_t stayers = 5;
  std::vector<std::unique_ptr<fake_client_t>> clients;
  for (std::size_t i = 0; i < stayers + 1; ++i) {
    clients.push_back(std::make_unique<fake_client_t>());
    ASSERT_TRUE(clients.back()->connect(server.port));
  }
  ASSERT_TRUE(wait_until([&] { return server.session_count() == stayers + 1; }));

  std::atomic<bool> churning{true};
  std::thread churn([&] {
    while (churning) {
      fake_client_t passer;
      if (!passer.connect(server.port)) continue;
      passer.inbox.wait_for<failed>(1, 20ms);
      passer.close();
    }
  });
  constexpr int frames = 3000;
  const std::string burst = numbered_burst(frames, 40);
  fake_client_t& sender = *clients.back();
  for (std::size_t at = 0; at < burst.size(); at += 10000) {
    ASSERT_TRUE(sender.send_raw(burst.substr(at, 10000)));
  }
  for (std::size_t i = 0; i < stayers; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(clients[i]->inbox.wait_for<failed>(frames, 60s));
  }
  churning = false;
  churn.join();
  for (std::size_t i = 0; i < stayers; ++i) {
    SCOPED_TRACE(i);
    expect_numbered(*clients[i], frames);
  }
}

// A server whose sessions are kept in a registry.
struct registry_server_t : session_registry_t {
  explicit registry_server_t(std::uint8_t threads) : server("writer", log.callback()) {
    server.handler_table.reg_handler<session_type>(
        [](const session_ptr_t&, const std::shared_ptr<session_type>&) -> message_ptr_t {
          return std::make_shared<ok>();
        });
    start_threads = threads;
  }
  ~registry_server_t() {
    server.stop();
    std::lock_guard<std::mutex> lock(mutex);
    sessions.clear();
  }
  bool start() {
    return server.start(
        port, [this](const session_ptr_t& s) { opened(s); },
        [this](const session_ptr_t& s) { closed_one(s); }, start_threads);
  }
  // Transport errors logged so far.
  std::size_t errors() const {
    std::size_t n = 0;
    for (const auto& [level, text] : log.lines())
      n += level == logger::error && text.rfind("server[writer] error[", 0) == 0;
    return n;
  }

  log_capture_t log;
  const std::uint16_t port = net_test::free_port();
  std::uint8_t start_threads;
  tapir::pb::server_t server;
};

// A write that fails ends the session as a read error does: on its own I/O
// thread, on-session-closed once, out of the registry, one error line. The
// session's thread is held in a handler while the peer resets, so the write
// meets the reset before the read does; the write comes from another thread
// or from the session's own (the handler's reply).
TEST(session_writes, failed_write_ends_the_session_once) {
  for (const bool from_handler : {false, true}) {
    SCOPED_TRACE(from_handler ? "reply from the handler" : "send from another thread");
    registry_server_t server(1);
    std::promise<void> entered, go;
    auto go_future = go.get_future().share();
    server.server.handler_table.reg_handler<failed>(
        [&](const session_ptr_t&, const std::shared_ptr<failed>&) -> message_ptr_t {
          entered.set_value();
          go_future.wait();
          return from_handler ? std::make_shared<ok>() : nullptr;
        });
    ASSERT_TRUE(server.start());

    raw_clients_t clients;
    auto& peer = clients.connect(server.port);
    asio::write(peer, asio::buffer(net_test::frame_of(*net_test::failure("hold"))));
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    const auto registered = server.registered();
    ASSERT_EQ(registered.size(), 1u);
    const session_ptr_t session = registered[0];

    peer.set_option(asio::socket_base::linger(true, 0));
    peer.close();
    ASSERT_TRUE(wait_until([&] { return server_ends_reset(server.port); }));
    if (!from_handler) {
      EXPECT_TRUE(server.server.send(session, net_test::failure("late")));
    }
    go.set_value();

    ASSERT_TRUE(wait_until([&] { return server.closed == 1; }));
    EXPECT_TRUE(server.registered().empty());
    const std::string reset = asio::error_code(asio::error::connection_reset).message();
    const std::string broken = asio::error_code(asio::error::broken_pipe).message();
    EXPECT_EQ(server.log.count(logger::error, "server[writer] error[" + reset + "]") +
                  server.log.count(logger::error, "server[writer] error[" + broken + "]"),
              1u)
        << server.log.dump();

    // Later sends are dropped quietly. Once another session's request is
    // answered on the one I/O thread, whatever the closed session left there
    // has run too.
    EXPECT_TRUE(server.server.send(session, net_test::failure("after")));
    fake_client_t other;
    ASSERT_TRUE(other.connect(server.port));
    ASSERT_TRUE(other.send(net_test::announce(console_session)));
    ASSERT_TRUE(other.inbox.wait_for<ok>(1));
    EXPECT_EQ(server.closed, 1);
    EXPECT_EQ(server.errors(), 1u) << server.log.dump();
  }
}

// Peers reset while large frames are being written to them from other
// threads: the read side and the write side fail in either order, on four
// I/O threads, and each session still ends once, reporting at most once.
TEST(session_writes, reset_during_large_sends_ends_each_session_once) {
  registry_server_t server(4);
  ASSERT_TRUE(server.start());
  constexpr std::size_t peers = 12;
  raw_clients_t clients;
  for (std::size_t i = 0; i < peers; ++i) {
    clients.sockets.push_back(std::make_unique<asio::ip::tcp::socket>(clients.io));
    auto& s = *clients.sockets.back();
    s.open(asio::ip::tcp::v4());
    s.set_option(asio::socket_base::receive_buffer_size(4096));
    s.connect({asio::ip::make_address("127.0.0.1"), server.port});
  }
  ASSERT_TRUE(wait_until([&] { return server.registered().size() == peers; }));
  const auto sessions = server.registered();

  // Each sender stops once its session is closed, or after 4 MiB.
  const auto frame = net_test::failure(std::string(64 * 1024, 'w'));
  std::vector<std::thread> senders;
  for (const auto& session : sessions) {
    senders.emplace_back([&, session] {
      for (int i = 0; i < 64; ++i) {
        {
          std::lock_guard<std::mutex> lock(server.mutex);
          if (server.closes.count(session.get())) return;
        }
        EXPECT_TRUE(server.server.send(session, frame));
      }
    });
  }
  for (std::size_t i = 0; i < peers; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 4));  // some mid-send, some later
    clients.sockets[i]->set_option(asio::socket_base::linger(true, 0));
    clients.sockets[i]->close();
  }
  for (auto& t : senders) t.join();
  ASSERT_TRUE(wait_until([&] { return server.closed == int(peers); }, 30s));
  EXPECT_TRUE(server.registered().empty());
  {
    std::lock_guard<std::mutex> lock(server.mutex);
    EXPECT_EQ(server.closes.size(), peers);
    for (const auto& [session, calls] : server.closes) {
      EXPECT_EQ(calls, 1);
    }
  }
  EXPECT_LE(server.errors(), peers) << server.log.dump();
}

}  // namespace
