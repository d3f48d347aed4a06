// The connector's link to the main server when that server goes away, comes
// back, stops reading, never answers, or drops every connection at once: a
// lost link is noticed at once and reconnected by the I/O thread itself (at
// once only when it had proved itself), the announcement leaves first on
// every new connection, unsent bytes stay bounded, and stop() is prompt.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/net/client_context.h"
#include "framework/net/connector.h"
#include "protobuf/common.pb.h"
#include "tests/net/link_peer.h"
#include "tests/net/net_test_util.h"
#include "tests/support/fake_peer.h"

namespace {

using namespace std::chrono_literals;
using net_test::announce;
using net_test::failure;
using net_test::link_peer_t;
using test_support::wait_until;

// The messages of one connection, as "type" or "failed:<text>" (a long text
// as its length).
std::vector<std::string> messages_on(const link_peer_t& peer, std::size_t connection) {
  std::vector<std::string> out;
  for (const auto& r : peer.received()) {
    if (r.connection != connection) continue;
    if (r.type == "failed") {
      const std::string& text = std::static_pointer_cast<failed>(r.message)->msg();
      const std::string shown = text.size() <= 64 ? text : std::to_string(text.size()) + " bytes";
      out.push_back("failed:" + shown);
    } else if (r.type != "heartbeat") {
      out.push_back(r.type);
    }
  }
  return out;
}

class link_fixture : public ::testing::Test {
 protected:
  // on-connected announces arena_session, as the game-activity service does.
  bool start() {
    return connector.start(
        "127.0.0.1", port,
        [this] {
          ++connects;
          connector.send_msg(announce(arena_session));
        },
        [this] { ++disconnects; });
  }

  std::size_t errors_starting(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& l : log.lines())
      n += l.first == logger::error && l.second.rfind(prefix, 0) == 0;
    return n;
  }


  // Lets the current connection prove itself: its loss is then reconnected
  // at once.
  static void hold_past_proof() {
    std::this_thread::sleep_for(network::link_proven_after + 200ms);
  }

  net_test::log_capture_t log;
  // The main server's own port: the tests that use it never run together,
  // and no other test is handed it as a free port.
  std::uint16_t port = 22201;
  tapir::pb::connector_t connector{"c", log.callback()};
  std::atomic<int> connects{0};
  std::atomic<int> disconnects{0};
};

// However the connection ends, the link is given up at once and connected
// again without any send; what is sent afterwards follows the announcement.
TEST_F(link_fixture, lost_link_is_reconnected_at_once_and_announced_first) {
  const std::string refused_length = net_test::header_of(7);
  struct case_t {
    const char* name;
    std::function<void(link_peer_t&)> drop;
    std::string line;  // the error line, or empty for none
  } cases[] = {
      {"end of file", [](link_peer_t& p) { p.close_connection(); },
       "connector[c] error[" + asio::error_code(asio::error::eof).message() + "]"},
      {"reset", [](link_peer_t& p) { p.reset_connection(); },
       "connector[c] error[" + asio::error_code(asio::error::connection_reset).message() + "]"},
      {"impossible length", [&](link_peer_t& p) { p.send_raw(refused_length); }, ""},
  };
  link_peer_t peer(port);
  ASSERT_TRUE(peer.listening());
  ASSERT_TRUE(start());
  ASSERT_TRUE(peer.wait_for("session_type", 1));
  std::size_t round = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hold_past_proof();
    log.clear();
    c.drop(peer);
    ASSERT_TRUE(peer.wait_connections(round + 1));
    ASSERT_TRUE(peer.wait_for("session_type", round + 1));
    EXPECT_EQ(disconnects, int(round));
    EXPECT_EQ(connects, int(round + 1));
    ASSERT_TRUE(connector.send_msg(failure("after " + std::string(c.name))));
    ASSERT_TRUE(peer.wait_for("failed", round));
    ++round;
    const std::vector<std::string> expected = {"session_type", "failed:after " + std::string(c.name)};
    EXPECT_EQ(messages_on(peer, round), expected);
    EXPECT_EQ(errors_starting("connector[c] "), c.line.empty() ? 0u : 1u) << log.dump();
    if (!c.line.empty()) {
      EXPECT_TRUE(log.has(logger::error, c.line)) << log.dump();
    }
  }
  connector.stop();
}

// Tries at 0, 1 and 3 seconds after the drop: the third finds the server
// that came back after 2 s. Each failed try is reported.
TEST_F(link_fixture, server_back_after_two_seconds_is_reconnected_within_four) {
  link_peer_t peer(port);
  ASSERT_TRUE(peer.listening());
  ASSERT_TRUE(start());
  ASSERT_TRUE(peer.wait_for("session_type", 1));

  hold_past_proof();
  const auto dropped = std::chrono::steady_clock::now();
  peer.stop_listening();
  ASSERT_TRUE(wait_until([&] { return disconnects == 1; }));
  std::this_thread::sleep_until(dropped + 2s);
  ASSERT_TRUE(peer.listen());
  ASSERT_TRUE(peer.wait_connections(2, 10s));
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - dropped)
                .count(),
            4000);
  ASSERT_TRUE(peer.wait_for("session_type", 2));
  EXPECT_EQ(connects, 2);
  EXPECT_EQ(disconnects, 1);
  const std::string refused =
      "connector[c] error[" + asio::error_code(asio::error::connection_refused).message() + "]";
  EXPECT_GE(log.count(logger::error, refused), 2u) << log.dump();
  connector.stop();
}

// Frames sent while the link is down wait for the next try: a failed try
// drops them with one line that counts them; a successful one sends them
// after the announcement, in order.
TEST_F(link_fixture, frames_sent_while_down_are_counted_or_follow_the_announcement) {
  link_peer_t peer(port);
  ASSERT_TRUE(peer.listening());
  ASSERT_TRUE(start());
  ASSERT_TRUE(peer.wait_for("session_type", 1));
  const std::string refused =
      "connector[c] error[" + asio::error_code(asio::error::connection_refused).message() + "]";

  hold_past_proof();
  peer.stop_listening();
  ASSERT_TRUE(log.wait_for(logger::error, refused));  // the first try, at once
  EXPECT_TRUE(connector.send_msg(failure("lost 1")));
  EXPECT_TRUE(connector.send_msg(failure("lost 2")));
  EXPECT_TRUE(log.wait_for(logger::error, "connector[c] dropped: 2 frames unsent")) << log.dump();
  const std::size_t tries = log.count(logger::error, refused);
  EXPECT_EQ(tries, 2u) << log.dump();

  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(connector.send_msg(failure("kept " + std::to_string(i))));
  ASSERT_TRUE(peer.listen());
  ASSERT_TRUE(peer.wait_for("failed", 3, 10s));
  const std::vector<std::string> expected = {"session_type", "failed:kept 1", "failed:kept 2",
                                             "failed:kept 3"};
  EXPECT_EQ(messages_on(peer, 2), expected);
  EXPECT_EQ(log.count(logger::error, "connector[c] dropped: 2 frames unsent"), 1u) << log.dump();
  EXPECT_EQ(connects, 2);
  connector.stop();
}

// A main server that accepts every connection and closes it at once: no
// connection proves itself, so the tries keep their doubling pause (about 1,
// then 3, then 7 s after the first loss) instead of looping, and once a real
// server is back the link comes up within the pause in force.
TEST_F(link_fixture, server_that_drops_every_connection_gets_a_growing_pause) {
  link_peer_t peer(port);
  ASSERT_TRUE(peer.listening());
  ASSERT_TRUE(start());
  ASSERT_TRUE(peer.wait_for("session_type", 1));

  peer.close_on_accept(true);
  std::this_thread::sleep_for(4s);
  // One line per lost connection, the first one's included (counted first:
  // a later connection can only add to the connections).
  const std::size_t lines = errors_starting("connector[c] error[");
  const std::size_t dropped_connects = peer.connections() - 1;
  EXPECT_GE(dropped_connects, 1u);
  EXPECT_LE(dropped_connects, 3u);
  EXPECT_LE(lines, dropped_connects + 1) << log.dump();

  peer.close_on_accept(false);
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(peer.wait_for("session_type", 2, 10s));
  // The pause in force is 4 s: the tries so far were at about 1 and 3 s.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - back)
                .count(),
            5000);
  ASSERT_TRUE(connector.send_msg(failure("after")));
  ASSERT_TRUE(peer.wait_for("failed", 1));
  const std::vector<std::string> expected = {"session_type", "failed:after"};
  EXPECT_EQ(messages_on(peer, peer.connections()), expected);
  EXPECT_EQ(connects, disconnects + 1);
  connector.stop();
}

// Frames of failed messages whose sizes add up to total exactly, each one
// under what the peer accepts.
std::vector<network::frame_buffer_t> frames_totalling(std::size_t total) {
  constexpr std::size_t piece_max = std::size_t(8) << 20;
  const std::size_t pieces = (total + piece_max - 1) / piece_max;
  // The frame's bytes besides the text are as many for every piece: their
  // sizes are all close to one another.
  const std::size_t overhead =
      net_test::frame_of(*failure(std::string(total / pieces, 'x'))).size() - total / pieces;
  std::vector<network::frame_buffer_t> frames;
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::size_t even = total / pieces;
    const std::size_t size = i + 1 < pieces ? even : total - (pieces - 1) * even;
    const std::string bytes = net_test::frame_of(*failure(std::string(size - overhead, 'x')));
    EXPECT_EQ(bytes.size(), size);
    frames.push_back(std::make_shared<network::buffer_t>(bytes.begin(), bytes.end()));
  }
  return frames;
}

// Frames that waited while the link was down fill the queue to just under
// the cap; while the new connection is set up, on-connected's announcement
// (or another thread's frame meanwhile) passes it. The waiting frames go with
// one line that counts them, the announcement leaves first, and the link
// carries what follows with no made-up error and no further reconnect.
TEST(link_setup, overflow_while_a_connection_is_set_up_keeps_the_announcement) {
  const std::string hello = net_test::frame_of(*announce(arena_session));
  const std::string extra = net_test::frame_of(*failure(std::string(100, 'x')));
  const std::string marker = net_test::frame_of(*failure("marker"));
  auto buffer = [](const std::string& bytes) {
    return std::make_shared<network::buffer_t>(bytes.begin(), bytes.end());
  };
  struct case_t {
    const char* name;
    bool other_thread;  // another thread's frame passes the cap, not the announcement
  } cases[] = {{"announcement passes the cap", false},
               {"another thread's frame passes the cap", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t room = c.other_thread ? hello.size() + 10 : 10;
    const auto waiting = frames_totalling(network::client_send_limit - room);
    link_peer_t peer(22201);
    ASSERT_TRUE(peer.listening());

    std::mutex mutex;
    std::vector<std::string> errors;
    std::atomic<int> connects{0}, disconnects{0}, overflows{0};
    std::atomic<std::size_t> dropped{0};
    network::client_context_t ctx(
        [&](const std::error_code& ec) {
          std::lock_guard<std::mutex> lock(mutex);
          errors.push_back(ec.message());
        },
        tapir::pb::frame_header_size, tapir::pb::frame_length_from_header);
    ctx.set_callbacks(
        [&] {
          ctx.send(buffer(hello));
          if (++connects == 2 && c.other_thread) {
            std::thread([&] { ctx.send(buffer(extra)); }).join();
          }
        },
        [&] {
          ++disconnects;
          return true;
        });
    ctx.set_loss_callbacks([&](std::size_t) { ++overflows; },
                           [&](std::size_t frames) { dropped += frames; });
    ASSERT_TRUE(ctx.connect("127.0.0.1", 22201, [](const char*, std::uint32_t) {}, 50000000));
    ASSERT_TRUE(peer.wait_for("session_type", 1));

    // Lost before it proved itself: the next try comes a second later.
    peer.close_connection();
    ASSERT_TRUE(wait_until([&] { return disconnects == 1; }));
    for (const auto& frame : waiting) ctx.send(frame);
    ASSERT_TRUE(peer.wait_for("session_type", 2));
    ctx.send(buffer(marker));
    ASSERT_TRUE(wait_until([&] {
      const auto got = messages_on(peer, 2);
      return !got.empty() && got.back() == "failed:marker";
    })) << dropped;

    const std::vector<std::string> expected = {"session_type", "failed:marker"};
    EXPECT_EQ(messages_on(peer, 2), expected);
    EXPECT_EQ(dropped, waiting.size() + (c.other_thread ? 1 : 0));
    EXPECT_EQ(overflows, 0);
    EXPECT_EQ(peer.connections(), 2u);
    EXPECT_EQ(connects, 2);
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(errors.size(), 1u);  // the first connection's end
    }
    EXPECT_EQ(peer.bad_frames(), 0u);
    EXPECT_EQ(peer.cut_frames(), 0u);
    ctx.stop();
  }
}

// A main server that takes the announcement and stops reading: the unsent
// bytes pass the cap, the link is given up with one line, and once the
// server reads again the link works, announcement first, no frame cut.
TEST_F(link_fixture, stalled_server_costs_at_most_the_cap) {
  link_peer_t peer(port);
  ASSERT_TRUE(peer.listening());
  ASSERT_TRUE(start());
  ASSERT_TRUE(peer.wait_for("session_type", 1));
  peer.pause_reading();

  const std::string text(64 * 1024, 'x');
  std::size_t sent = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        for (int i = 0; i < 64; ++i, ++sent) connector.send(failure(text));
        return disconnects == 1;
      },
      // Encoding 32 MiB of frames is slow under a sanitizer on a busy machine.
      120s));
  std::size_t unsent = 0;
  for (const auto& l : log.lines()) {
    unsigned long bytes = 0;
    if (l.first == logger::error && std::sscanf(l.second.c_str(), "connector[c] closed: %lu bytes wait unsent", &bytes) == 1)
      unsent = bytes;
  }
  EXPECT_GT(unsent, network::client_send_limit - 2 * text.size()) << log.dump();
  EXPECT_LE(unsent, network::client_send_limit);
  ASSERT_TRUE(peer.wait_connections(2));

  peer.resume_reading();
  ASSERT_TRUE(wait_until([&] { return connects >= 2; }));
  const std::size_t latest = peer.connections();
  ASSERT_TRUE(connector.send_msg(failure("marker")));
  ASSERT_TRUE(wait_until([&] {
    const auto got = messages_on(peer, latest);
    return !got.empty() && got.back() == "failed:marker";
  }, 30s)) << log.dump();
  const auto got = messages_on(peer, latest);
  EXPECT_EQ(got.front(), "session_type");
  EXPECT_EQ(peer.bad_frames(), 0u);
  EXPECT_EQ(peer.cut_frames(), 0u);
  connector.stop();
}

// A listener whose accept queue is full drops every SYN, on any machine and
// without privileges: a connect to it hangs until the system gives up.
class syn_sink_t {
 public:
  explicit syn_sink_t(std::uint16_t port)
      : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port)) {
    acceptor_.listen(0);
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // Takes the one connection the test lets through.
  bool accept(asio::ip::tcp::socket& peer) {
    asio::error_code ec;
    acceptor_.accept(peer, ec);
    return !ec;
  }
  // Fills the accept queue with connections nobody takes.
  void fill() {
    for (int i = 0; i < 8; ++i) {
      auto s = std::make_unique<asio::ip::tcp::socket>(io_);
      s->async_connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port()),
                       [](const std::error_code&) {});
      fillers_.push_back(std::move(s));
    }
  }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> fillers_;
};

TEST_F(link_fixture, stop_during_a_reconnect_to_a_silent_host_is_prompt) {
  syn_sink_t sink(port);
  asio::ip::tcp::socket peer(sink.io());
  // The system completes the handshake before anyone accepts.
  ASSERT_TRUE(start());
  ASSERT_TRUE(sink.accept(peer));
  sink.fill();
  hold_past_proof();
  asio::error_code ignored;
  peer.close(ignored);
  // The loss is seen and the try starts right after on-disconnect.
  ASSERT_TRUE(wait_until([&] { return disconnects == 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(connects, 1);

  const auto started = std::chrono::steady_clock::now();
  connector.stop();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started)
                .count(),
            1000);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(disconnects, 1);
}

// An empty frame queues nothing, on either side of a connection; what
// follows it still flows.
TEST(empty_frame, queues_nothing_and_later_frames_flow) {
  const std::string ok_frame = net_test::frame_of(ok());
  {
    SCOPED_TRACE("client transport");
    net_test::raw_server_t raw;
    network::client_context_t ctx([](const std::error_code&) {}, tapir::pb::frame_header_size,
                                  tapir::pb::frame_length_from_header);
    ASSERT_TRUE(ctx.connect("127.0.0.1", raw.port(), [](const char*, std::uint32_t) {}, 50000000));
    ASSERT_TRUE(raw.accept());
    ctx.send(std::make_shared<network::buffer_t>());
    ctx.send(std::make_shared<network::buffer_t>(ok_frame.begin(), ok_frame.end()));
    EXPECT_EQ(raw.read(ok_frame.size(), 5s), ok_frame);
    ctx.stop();
  }
  {
    SCOPED_TRACE("server session");
    const std::uint16_t port = 22201;
    test_support::fake_server_t server(port);
    ASSERT_TRUE(server.listening());
    test_support::fake_client_t client;
    ASSERT_TRUE(client.connect(port));
    ASSERT_TRUE(server.wait_sessions(1));
    ASSERT_TRUE(server.send_raw_to_last(""));
    ASSERT_TRUE(server.send_to_last(std::make_shared<ok>()));
    EXPECT_TRUE(client.inbox.wait_for<ok>(1, 5s));
    EXPECT_EQ(client.bad_frames(), 0u);
  }
}

}  // namespace
