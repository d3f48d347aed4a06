/*
 * Tests the client connector against a fake server that decodes frames and a raw socket server
 * that the test drives byte by byte. The fixture's start() registers on-connected and
 * on-disconnect callbacks: the first counts connects, records its thread and announces
 * arena_session; the second counts disconnects. The tests judge the connector by those counters,
 * by what the peer receives and by the exact text of the lines it logs through the capture. Each
 * test ends with stop(), so the I/O thread is joined before the fixture's counters and log are
 * destroyed.
 */
#include "framework/net/connector.h"

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <thread>
#include <zlib.h>

#include "framework/net/client_context.h"
#include "protobuf/common.pb.h"
#include "tests/net/net_test_util.h"
#include "tests/support/fake_peer.h"

namespace {

using namespace std::chrono_literals;
using net_test::log_capture_t;
using tapir::pb::message_ptr_t;
using tapir::pb::session_ptr_t;
using test_support::fake_server_t;
using test_support::wait_until;

using net_test::announce;
using net_test::failure;

class connector_fixture : public ::testing::Test {
 protected:
  // Starts the connector; on-connected announces arena_session.
  bool start() {
    // Returns the connector's own start result; the callbacks capture this, so the fixture must
    // outlive the connector's thread, which stop() ends.
    return connector.start(
        "127.0.0.1", port,
        [this] {
          connected_on = std::this_thread::get_id();
          ++connects;
          connector.send_msg(announce(arena_session));
        },
        [this] { ++disconnects; });
  }
  // Starts the connector against a raw server the test drives by hand.
  bool start_on(net_test::raw_server_t& raw) {
    // The port must be set before start(), which reads it; accept() is only tried once start() has
    // succeeded, and it takes the connection the connector opened.
    port = raw.port();
    return start() && raw.accept();
  }
  // A heartbeat frame whose checksum does not match.
  static std::string bad_checksum_frame() {
    std::string frame = net_test::frame_of(heartbeat());
    // The heartbeat test below shows a frame opens with a 4-byte checksum, so byte 1 lies inside
    // it: the stored sum stops matching while the length field stays valid and the frame is still
    // read whole.
    frame[1] ^= 0x10;
    return frame;
  }
  std::string error_line(const std::string& text) const { return "connector[c] error[" + text + "]"; }
  // Counts error lines that begin with the transport prefix; rfind(prefix, 0) == 0 is a
  // starts-with test, so handler errors such as "handle message error" are not counted.
  std::size_t transport_errors() const {
    std::size_t n = 0;
    for (const auto& l : log.lines())
      n += l.first == logger::error && l.second.rfind("connector[c] error[", 0) == 0;
    return n;
  }

  log_capture_t log;
  // A fresh free port per test, so a test that connects to nothing gets a refusal.
  std::uint16_t port = net_test::free_port();
  tapir::pb::connector_t connector{"c", log.callback()};
  std::atomic<int> connects{0};
  std::atomic<int> disconnects{0};
  // Written by on-connected, then read by the test once start() has returned.
  std::thread::id connected_on;
};

TEST_F(connector_fixture, messages_flow_both_ways_and_replies_go_back) {
  // Replies with ok only to console_session; a nullptr return sends no reply. The session is
  // expected to be null because the connector has none.
  connector.handler_table.reg_handler<session_type>(
      [](const session_ptr_t& s, const std::shared_ptr<session_type>& m) -> message_ptr_t {
        EXPECT_EQ(s, nullptr);
        return m->type() == console_session ? std::make_shared<ok>() : nullptr;
      });
  fake_server_t server(port);
  ASSERT_TRUE(server.listening());

  ASSERT_TRUE(start());
  EXPECT_EQ(connects, 1);
  // The first connect's callback runs inside start(), on the caller's thread, before any I/O
  // thread takes over.
  EXPECT_EQ(connected_on, std::this_thread::get_id());
  const std::string where = "127.0.0.1 " + std::to_string(port);
  const auto lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::make_pair(logger::info, "[c] connect server[" + where + "]..."));
  EXPECT_EQ(lines[1], std::make_pair(logger::info, "start connector[c " + where + "]..."));

  ASSERT_TRUE(server.inbox.wait_for<session_type>(1));
  EXPECT_EQ(server.inbox.last<session_type>()->type(), arena_session);
  EXPECT_EQ(log.count(logger::debug, "send_msg:type: arena_session"), 1u);

  // A request with a reply, one without, then a type nobody handles.
  ASSERT_TRUE(server.send_to_last(announce(console_session)));
  ASSERT_TRUE(server.send_to_last(announce(voice_session)));
  ASSERT_TRUE(server.send_to_last(std::make_shared<heartbeat>()));
  // heartbeat has neither a handler nor a default handler here, so it produces the "not find"
  // line.
  EXPECT_TRUE(log.wait_for(logger::error,
                           "connector[c] handle message error[not find this message[heartbeat]]"));
  EXPECT_TRUE(server.inbox.wait_for<ok>(1));
  // Exactly one ok: the voice_session handler returned nullptr, and the heartbeat reply never
  // existed.
  EXPECT_EQ(server.inbox.count("ok"), 1u);
  EXPECT_EQ(log.count(logger::debug, "connector[c] recv message[session_type type: console_session]"),
            1u);
  EXPECT_EQ(transport_errors(), 0u) << log.dump();
  connector.stop();
}

TEST_F(connector_fixture, closed_port_fails_on_the_callers_thread_and_starts_nothing) {
  const auto before = net_test::thread_ids();
  // Nothing listens on the free port, so the connect is refused and start() returns false without
  // leaving any thread behind.
  EXPECT_FALSE(start());
  EXPECT_EQ(net_test::started_since(before), std::set<long>{});
  EXPECT_EQ(connects, 0);
  const std::string where = "127.0.0.1 " + std::to_string(port);
  const std::vector<std::pair<logger::level_t, std::string>> expected = {
      {logger::info, "[c] connect server[" + where + "]..."},
      {logger::info, "start connector[c " + where + "]..."},
      {logger::error, error_line(asio::error_code(asio::error::connection_refused).message())},
  };
  EXPECT_EQ(log.lines(), expected);

  // Frames handed over now go nowhere and report nothing.
  EXPECT_TRUE(connector.send(std::make_shared<ok>()));
  // After the failed start, send() produced no error line: the count below stays at the one
  // refusal.
  connector.stop();
  EXPECT_EQ(log.lines().back(), std::make_pair(logger::info, "stop connector[c " + where + "]..."));
  EXPECT_EQ(transport_errors(), 1u);
}

TEST_F(connector_fixture, bad_frames_are_logged_and_the_link_goes_on) {
  std::atomic<int> defaults{0};
  // The default handler takes any frame without a registered type, which here is the heartbeat
  // behind each bad frame.
  connector.handler_table.set_default_handler(
      [&](const session_ptr_t& s, const message_ptr_t&) {
        EXPECT_EQ(s, nullptr);
        ++defaults;
      });
  connector.handler_table.reg_handler<log_message>(
      [](const std::shared_ptr<log_message>& m) -> message_ptr_t {
        // A thrown int and a std::exception are expected to produce different lines: the
        // exception's text, or "unknown error".
        if (m->file_name() == "int") throw 7;
        throw std::runtime_error("boom");
      });
  net_test::raw_server_t raw;
  ASSERT_TRUE(start_on(raw));

  const std::string bad_sum = bad_checksum_frame();
  log_message throws_std, throws_int;
  throws_std.set_file_name("x");
  throws_int.set_file_name("int");
  struct case_t {
    std::string bytes;
    std::string line;
  } cases[] = {
      {bad_sum, "connector[c] handle message error[check sum error]"},
      {net_test::frame_named("no.such"), "connector[c] handle message error[create message error [no.such]]"},
      {net_test::frame_of(throws_std), "connector[c] handle message error[boom]"},
      {net_test::frame_of(throws_int), "connector[c] handle unknown error"},
  };
  int handled = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Each bad frame is followed in the same write by a good heartbeat, so the test can see the
    // link recover and is not left waiting for the log alone.
    ASSERT_TRUE(raw.write(c.bytes + net_test::frame_of(heartbeat())));
    EXPECT_TRUE(log.wait_for(logger::error, c.line)) << log.dump();
    // The good frame right behind it reaches the default handler.
    ++handled;
    EXPECT_TRUE(wait_until([&] { return defaults == handled; }));
  }
  EXPECT_EQ(transport_errors(), 0u) << log.dump();
  connector.stop();
}

// What is held back is counted at the next frame once its second is over,
// also when that frame is a good one and the link stays up.
TEST_F(connector_fixture, held_back_lines_are_counted_at_a_later_good_frame) {
  std::atomic<int> good{0};
  connector.handler_table.set_default_handler(
      [&](const session_ptr_t&, const message_ptr_t&) { ++good; });
  net_test::raw_server_t raw;
  ASSERT_TRUE(start_on(raw));

  const std::string bad_sum = bad_checksum_frame();
  std::string bad25;
  // 25 bad frames within one second: 20 lines are written and the other 25 - 20 = 5 are held back
  // to be counted later.
  for (int i = 0; i < 25; ++i) bad25 += bad_sum;
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(raw.write(bad25 + net_test::frame_of(heartbeat())));
  ASSERT_TRUE(wait_until([&] { return good == 1; }));
  // The cap is per second, so a slower burst would spill into a new second and change the counts.
  if (std::chrono::steady_clock::now() - sent >= 1s) GTEST_SKIP() << "the burst took over a second";
  EXPECT_EQ(log.count(logger::error, "connector[c] handle message error[check sum error]"), 20u);
  const std::string counted =
      "connector[c 127.0.0.1 " + std::to_string(port) + "] 5 bad frame lines not written";
  EXPECT_FALSE(log.has(logger::error, counted));

  std::this_thread::sleep_for(1100ms);  // the second of the last bad frame is over
  ASSERT_TRUE(raw.write(net_test::frame_of(heartbeat())));
  ASSERT_TRUE(wait_until([&] { return good == 2; }));
  EXPECT_EQ(log.count(logger::error, counted), 1u) << log.dump();
  EXPECT_EQ(disconnects, 0);
  connector.stop();
}

// Every refused length cuts the link without a word of its own; a link that
// has proved itself is connected again at once, without waiting for a write.
TEST_F(connector_fixture, impossible_length_drops_the_link_and_reconnects_at_once) {
  net_test::raw_server_t raw;
  ASSERT_TRUE(start_on(raw));
  const std::string hello = net_test::frame_of(*announce(arena_session));
  ASSERT_EQ(raw.read(hello.size()), hello);

  // The test expects each of these header lengths to be refused; after every one the connector
  // must reconnect.
  const std::uint32_t lengths[] = {0, 5, 7, 10485760, 0xffffffff};
  int round = 0;
  for (std::uint32_t length : lengths) {
    SCOPED_TRACE(length);
    ++round;
    // Waiting link_proven_after lets each connection prove itself, so its loss leads to an
    // immediate reconnect rather than a paused one.
    std::this_thread::sleep_for(network::link_proven_after);
    // A header with the length under test, then 20 filler bytes that must never be read as a body.
    ASSERT_TRUE(raw.write(net_test::header_of(length) + std::string(20, 'z')));
    EXPECT_TRUE(raw.wait_eof());
    // Takes the connector's new connection; the next read checks that the announcement leaves
    // first on it.
    ASSERT_TRUE(raw.accept());
    EXPECT_TRUE(wait_until([&] { return connects == round + 1; }));
    EXPECT_EQ(disconnects, round);
    EXPECT_EQ(raw.read(hello.size()), hello);
    EXPECT_EQ(transport_errors(), 0u) << log.dump();
  }
  connector.stop();
}

// Many threads call send_msg at once: every frame arrives whole and in each
// thread's order.
TEST_F(connector_fixture, concurrent_sends_arrive_as_whole_frames) {
  fake_server_t server(port);
  ASSERT_TRUE(server.listening());
  ASSERT_TRUE(start());

  // 8 threads × 40 messages = 320 frames; message i carries 70000 + 1013·i filler bytes, so i = 39
  // gives 109507.
  constexpr int threads = 8, per_thread = 40;
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        std::string text = std::to_string(t) + ":" + std::to_string(i) + ":";
        // A distinct length and fill letter for every message make any interleaving or cut frame
        // visible in the checks below.
        text += std::string(70000 + 1013 * i, static_cast<char>('a' + t));
        EXPECT_TRUE(connector.send(failure(text)));
      }
    });
  }
  for (auto& s : senders) s.join();
  // About 29 MB through the fake server: slow under a sanitizer on a busy
  // machine.
  ASSERT_TRUE(server.inbox.wait_for<failed>(threads * per_thread, 120s));
  // next[t] is the index expected next from thread t; the map starts it at 0.
  std::map<int, int> next;
  for (const auto& m : server.inbox.messages<failed>()) {
    const std::string& text = m->msg();
    // The text starts with "t:i:"; a and b are the two colons, and everything after b is filler.
    const auto a = text.find(':'), b = text.find(':', a + 1);
    const int t = std::stoi(text.substr(0, a)), i = std::stoi(text.substr(a + 1, b - a - 1));
    EXPECT_EQ(i, next[t]++);
    EXPECT_EQ(text.size() - b - 1, std::size_t(70000 + 1013 * i));
    EXPECT_EQ(text.find_first_not_of(static_cast<char>('a' + t), b + 1), std::string::npos);
  }
  // Nothing the server could not decode.
  for (const auto& line : server.log_lines()) EXPECT_EQ(line.find("error"), std::string::npos) << line;
  connector.stop();
}

TEST_F(connector_fixture, message_sent_before_start_goes_out_once_connected) {
  // The connector is not started yet, yet send_msg accepts the frame; it must reach the server
  // after the later connect.
  EXPECT_TRUE(connector.send_msg(failure("early")));
  fake_server_t server(port);
  ASSERT_TRUE(server.listening());
  ASSERT_TRUE(start());
  ASSERT_TRUE(server.inbox.wait_for<failed>(1));
  EXPECT_EQ(server.inbox.last<failed>()->msg(), "early");
  connector.stop();
}

TEST_F(connector_fixture, stop_closes_the_link_and_joins_the_thread) {
  fake_server_t server(port);
  ASSERT_TRUE(server.listening());
  const auto before = net_test::thread_ids();
  ASSERT_TRUE(start());
  // The connector's only thread, the one stop() must join.
  EXPECT_EQ(net_test::started_since(before).size(), 1u);
  ASSERT_TRUE(server.wait_sessions(1));

  connector.stop();
  // A joined thread can stay listed by the kernel for a moment after the
  // join returns.
  EXPECT_TRUE(wait_until([&] { return net_test::started_since(before).empty(); }))
      << "left: " << net_test::ids_text(net_test::started_since(before));
  EXPECT_EQ(log.count(logger::info, "stop connector[c 127.0.0.1 " + std::to_string(port) + "]..."), 1u);
  EXPECT_TRUE(wait_until([&] { return server.session_count() == 0; }));
  // Nothing reconnects afterwards, whatever is sent.
  EXPECT_TRUE(connector.send_msg(std::make_shared<ok>()));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(disconnects, 0);
  // One accepted connection in all: neither stop() nor the later send led to a reconnect.
  EXPECT_EQ(server.accepted_count(), 1u);
  connector.stop();  // twice is harmless
}

// The send_msg and receive debug lines are built only when the predicate
// wants them, and then byte for byte as without a predicate.
TEST(connector_debug_predicate, debug_lines_follow_the_predicate) {
  // Runs once with the predicate refusing debug lines and once with it accepting them, then
  // compares the logs.
  for (const bool wanted : {false, true}) {
    SCOPED_TRACE(wanted);
    log_capture_t log;
    const std::uint16_t port = net_test::free_port();
    fake_server_t server(port);
    ASSERT_TRUE(server.listening());
    // The third argument decides whether debug lines are built at all.
    tapir::pb::connector_t connector("c", log.callback(), [wanted] { return wanted; });
    std::atomic<int> received{0};
    connector.handler_table.reg_handler<session_type>(
        [&](const session_ptr_t&, const std::shared_ptr<session_type>&) -> message_ptr_t {
          ++received;
          return nullptr;
        });
    // A null on-connected is accepted; the announcement is sent by hand just below.
    ASSERT_TRUE(connector.start("127.0.0.1", port, nullptr, [] {}));
    ASSERT_TRUE(connector.send_msg(announce(arena_session)));
    ASSERT_TRUE(server.inbox.wait_for<session_type>(1));
    ASSERT_TRUE(server.send_to_last(announce(console_session)));
    ASSERT_TRUE(wait_until([&] { return received == 1; }));
    connector.stop();

    std::size_t debug_lines = 0;
    for (const auto& l : log.lines()) debug_lines += l.first == logger::debug;
    // When wanted, the only debug lines are the send line and the receive line, 2 in all.
    EXPECT_EQ(debug_lines, wanted ? 2u : 0u) << log.dump();
    EXPECT_EQ(log.count(logger::debug, "send_msg:type: arena_session"), wanted ? 1u : 0u);
    EXPECT_EQ(log.count(logger::debug, "connector[c] recv message[session_type type: console_session]"),
              wanted ? 1u : 0u);
  }
}

TEST(connector_heartbeat, frame_is_the_25_bytes_of_an_empty_heartbeat) {
  auto frame = tapir::pb::connector_t::make_heartbeat_frame();
  // 4 checksum + 4 length + 4 name length + 9 "heartbeat" + 4 empty body length = 25 bytes.
  ASSERT_EQ(frame->size(), 25u);
  std::string payload;
  net_test::put_u32(payload, 9);
  payload += "heartbeat";
  net_test::put_u32(payload, 0);
  std::string expected;
  // The checksum covers only the payload after the length field; adler32(0, nullptr, 0) yields
  // zlib's starting value.
  net_test::put_u32(expected, static_cast<std::uint32_t>(::adler32(
                                  ::adler32(0, nullptr, 0),
                                  reinterpret_cast<const Bytef*>(payload.data()), payload.size())));
  net_test::put_u32(expected, 25);
  expected += payload;
  EXPECT_EQ(std::string(frame->begin(), frame->end()), expected);
  // A new buffer every time.
  EXPECT_NE(tapir::pb::connector_t::make_heartbeat_frame(), frame);
}

}  // namespace
