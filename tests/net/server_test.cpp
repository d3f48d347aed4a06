/*
 * Exercises tapir::pb::server_t end to end over loopback TCP. The fixture registers handlers,
 * starts the server on a reserved port and records session open and close callbacks. fake_client_t
 * peers or raw asio sockets then send real frames, hand-built bad frames, partial frames and
 * resets. Results are read back through the captured log lines, the client inboxes and the
 * fixture's counters, often after a well-formed request whose reply proves that every earlier
 * frame on that session was handled, since replies come in order. Other tests cover I/O threads
 * around stop, round-robin spreading of sessions, concurrent sends and fan-out from a handler.
 */
#include "framework/net/server.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <thread>

#include "framework/net/server_context.h"
#include "framework/net/session.h"
#include "protobuf/common.pb.h"
#include "tests/net/net_test_util.h"
#include "tests/support/fake_peer.h"

namespace {

using namespace std::chrono_literals;
using net_test::log_capture_t;
using test_support::fake_client_t;
using test_support::wait_until;
using tapir::pb::message_ptr_t;
using tapir::pb::session_ptr_t;

using net_test::announce;
using net_test::failure;

// Concatenates piece n times; n of zero gives an empty string. Used both for floods of bare
// headers and for expected escaped text such as 256 copies of "\\n".
std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// A server with a request handler (session_type -> ok), a notification
// handler (failed -> nothing) and counters for the session callbacks.
class server_fixture : public ::testing::Test {
 protected:
  // Both handlers are registered before start, so frames from the first connection already find
  // them.
  void SetUp() override {
    // A handler that returns a message makes the server reply with it on the same session, so
    // session_type is the request tests wait on to know that earlier frames are done.
    server.handler_table.reg_handler<session_type>(
        [](const session_ptr_t&, const std::shared_ptr<session_type>&) -> message_ptr_t {
          return std::make_shared<ok>();
        });
    server.handler_table.reg_handler<failed>(
        [this](const session_ptr_t& s, const std::shared_ptr<failed>& m) -> message_ptr_t {
          std::lock_guard<std::mutex> lock(mutex);
          notes.push_back(m->msg());
          from_session = s;
          return nullptr;
        });
  }
  // Stops the server before the members its handlers and callbacks capture (mutex, notes,
  // sessions) are destroyed.
  void TearDown() override { server.stop(); }

  // threads is the I/O thread count passed to server_t::start. The open callback records each
  // session and the close callback only counts.
  bool start(std::uint8_t threads = 1) {
    return server.start(
        port,
        [this](network::session_ptr_t s) {
          std::lock_guard<std::mutex> lock(mutex);
          sessions.push_back(s);
        },
        [this](network::session_ptr_t) { ++closed; }, threads);
  }

  std::string error_line(const std::string& what) const {
    return "server[test server " + std::to_string(port) + "] handle session[127.0.0.1] message error[" +
           what + "]";
  }
  std::size_t session_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return sessions.size();
  }
  // Lines about refused bare headers written, and the counts of those held back.
  struct bad_frame_log_t {
    std::size_t written = 0;
    std::vector<std::uint64_t> counts;
    std::uint64_t counted() const {
      std::uint64_t n = 0;
      for (auto c : counts) n += c;
      return n;
    }
  };
  bad_frame_log_t bad_frame_log() const {
    const std::string line = error_line("sizeof(T) + pos_ > bufLen_");
    const std::string count_head =
        "server[test server " + std::to_string(port) + "] session[127.0.0.1] ";
    const std::string count_tail = " bad frame lines not written";
    bad_frame_log_t out;
    for (const auto& [level, text] : log.lines()) {
      if (level != logger::error) continue;
      if (text == line) {
        ++out.written;
      } else if (text.rfind(count_head, 0) == 0 && text.size() > count_head.size() + count_tail.size() &&
                 text.compare(text.size() - count_tail.size(), count_tail.size(), count_tail) == 0) {
        // The size check before this ensures at least one character lies between head and tail, so
        // stoull has something to read.
        out.counts.push_back(std::stoull(text.substr(count_head.size())));
      }
    }
    return out;
  }
  // Transport errors logged so far.
  std::size_t transport_errors() const {
    // Counts error lines that start with the port-less prefix. In stop_ends_every_thread these
    // include one line per I/O thread whose error code means success.
    std::size_t n = 0;
    for (const auto& l : log.lines())
      n += l.first == logger::error && l.second.rfind("server[test server] error[", 0) == 0;
    return n;
  }

  // log is declared before server, so the callback it hands out exists when server is constructed,
  // and server is destroyed first.
  log_capture_t log;
  tapir::pb::server_t server{"test server", log.callback()};
  // free_port keeps a socket bound but not listening on this port, so tests running side by side
  // don't collide while the server can still bind and listen there.
  std::uint16_t port = net_test::free_port();
  std::mutex mutex;
  std::vector<std::string> notes;
  session_ptr_t from_session;
  std::vector<network::session_ptr_t> sessions;
  // Atomic because the close callback runs on an I/O thread while the test polls it.
  std::atomic<int> closed{0};
};

TEST_F(server_fixture, request_gets_one_reply_and_notification_gets_none) {
  ASSERT_TRUE(start());
  // start logs exactly one info line naming the server and its port.
  EXPECT_EQ(log.count(logger::info, "start server[test server " + std::to_string(port) + "]..."), 1u);

  fake_client_t client;
  ASSERT_TRUE(client.connect(port));
  ASSERT_TRUE(client.send(announce(console_session)));
  ASSERT_TRUE(client.inbox.wait_for<ok>(1));
  ASSERT_TRUE(client.send(failure("note")));
  // The reply to this second request comes only after the notification sent before it was handled,
  // so notes can be checked once two replies are in.
  ASSERT_TRUE(client.send(announce(arena_session)));
  ASSERT_TRUE(client.inbox.wait_for<ok>(2));
  // Replies come in order on one session: nothing came for the notification.
  EXPECT_EQ(client.inbox.all().size(), 2u);
  EXPECT_EQ(notes, std::vector<std::string>{"note"});
  ASSERT_EQ(session_count(), 1u);
  // The notification handler got the same session object that the open callback recorded.
  EXPECT_EQ(from_session, sessions[0]);
  EXPECT_EQ(sessions[0]->remote_address, "127.0.0.1");
  EXPECT_EQ(sessions[0]->local_address, "127.0.0.1");
  // One debug line per received message, with the message in protobuf text form; only the
  // console_session request is matched here.
  EXPECT_EQ(log.count(logger::debug,
                      "server[test server] recv session[127.0.0.1] message[session_type type: "
                      "console_session]"),
            1u);
}

TEST_F(server_fixture, frame_arriving_byte_by_byte_is_handled_once) {
  ASSERT_TRUE(start());
  fake_client_t client;
  ASSERT_TRUE(client.connect(port));
  // A 300-character payload makes the frame far longer than the 8-byte header, so the server must
  // reassemble both header and body from one-byte reads.
  const std::string frame = net_test::frame_of(*failure(std::string(300, 'x')));
  for (char c : frame) ASSERT_TRUE(client.send_raw(std::string(1, c)));
  // The reply to this request arrives after the split frame is handled, so notes is complete when
  // it comes.
  ASSERT_TRUE(client.send(announce(console_session)));
  ASSERT_TRUE(client.inbox.wait_for<ok>(1));
  EXPECT_EQ(notes, std::vector<std::string>{std::string(300, 'x')});
}

// Frames that cannot be handled are logged and dropped; the session stays
// and its next frame is handled.
TEST_F(server_fixture, bad_frames_are_logged_and_keep_the_session) {
  // This overload takes no session. The file name "int" makes the handler throw a non-std
  // exception, which is logged as "unknown error".
  server.handler_table.reg_handler<log_message>(
      [](const std::shared_ptr<log_message>& m) -> message_ptr_t {
        if (m->file_name() == "int") throw 42;
        throw std::runtime_error("boom " + m->file_name());
      });
  ASSERT_TRUE(start());

  std::string bad_sum = net_test::frame_of(*announce(console_session));
  // Changing the first byte makes the frame fail its checksum while its length stays valid.
  bad_sum[0] ^= 0x55;
  log_message throws_std;
  throws_std.set_file_name("a");
  log_message throws_int;
  throws_int.set_file_name("int");

  // Each case pairs bytes with the exact error line expected. A name of 300 newlines is cut to its
  // first 256 input bytes, each escaped to the two characters "\\n", then "...(300 bytes)" gives
  // the original length. header_of(8) announces a frame with no payload, so reading the type name
  // runs past the buffer. heartbeat is a known type with no handler and no default handler in this
  // test.
  struct case_t {
    std::string bytes;
    std::string line;
  } cases[] = {
      {bad_sum, error_line("check sum error")},
      {net_test::frame_named("no.such.type"), error_line("create message error [no.such.type]")},
      {net_test::frame_named("session_type"), error_line("parse message error [session_type]")},
      // A peer's name is cut and its control bytes escaped: one short line.
      {net_test::frame_named(std::string(300000, 'n')),
       error_line("create message error [" + std::string(256, 'n') + "...(300000 bytes)]")},
      {net_test::frame_named("x\r\n2024-05-01 12:00:00 critical [forged"),
       error_line("create message error [x\\r\\n2024-05-01 12:00:00 critical [forged]")},
      {net_test::frame_named(std::string(300, '\n')),
       error_line("create message error [" + repeat("\\n", 256) + "...(300 bytes)]")},
      {net_test::frame_of(heartbeat()), error_line("not find this message[heartbeat]")},
      {net_test::header_of(8), error_line("sizeof(T) + pos_ > bufLen_")},
      {net_test::frame_of(throws_std), error_line("boom a")},
      {net_test::frame_of(throws_int), "server[test server " + std::to_string(port) +
                                           "] handle session[127.0.0.1] unknown error"},
  };

  fake_client_t client;
  ASSERT_TRUE(client.connect(port));
  std::size_t replies = 0;
  // For each case the test sends the bad bytes, waits for the case's line, then proves the session
  // still works with a request and its reply. replies is the running total of expected oks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(client.send_raw(c.bytes));
    EXPECT_TRUE(log.wait_for(logger::error, c.line)) << log.dump();
    ASSERT_TRUE(client.send(announce(console_session)));
    EXPECT_TRUE(client.inbox.wait_for<ok>(++replies));
  }
  // Only the requests got replies; no bad frame produced one.
  EXPECT_EQ(client.inbox.all().size(), replies);
  EXPECT_TRUE(client.connected());
  // The session never closed.
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(transport_errors(), 0u);
}

// One connection sending nothing but bad frames: twenty lines a second are
// written, the rest counted, and every frame is either written or counted.
TEST_F(server_fixture, bad_frame_flood_writes_twenty_lines_a_second_and_counts_the_rest) {
  ASSERT_TRUE(start());
  // 5000 bare headers, each refused like the header_of(8) case above.
  constexpr std::size_t flood = 5000;
  const auto began = std::chrono::steady_clock::now();
  {
    fake_client_t client;
    ASSERT_TRUE(client.connect(port));
    // All headers go in one write, so the server meets them as a burst rather than one per read.
    ASSERT_TRUE(client.send_raw(repeat(net_test::header_of(8), flood)));
    ASSERT_TRUE(client.send(announce(console_session)));
    // The request after the flood is answered only once all 5000 bad frames were handled.
    ASSERT_TRUE(client.inbox.wait_for<ok>(1, 60s));
    EXPECT_TRUE(client.connected());
  }
  // Leaving the block closed the client. Waiting for the close callback lets any count still held
  // back reach the log before it is read.
  ASSERT_TRUE(wait_until([&] { return closed == 1; }));
  // Elapsed whole seconds plus one bounds how many one-second windows the flood spanned. For
  // example, 2.4 s gives 3, which allows at most 60 written lines and 3 count lines.
  const std::size_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began)
          .count() + 1;
  const auto got = bad_frame_log();
  // Every bad frame is accounted for exactly once, either as its own line or inside a count.
  EXPECT_EQ(got.written + got.counted(), flood) << log.dump();
  EXPECT_GE(got.written, 20u);
  EXPECT_LE(got.written, 20 * seconds);
  EXPECT_GE(got.counts.size(), 1u);
  EXPECT_LE(got.counts.size(), seconds);
  EXPECT_EQ(transport_errors(), 0u);
}

// What is held back is counted at the session's next frame once its second
// is over, and at the latest when the session closes.
TEST_F(server_fixture, held_back_lines_are_counted_at_a_later_frame_and_at_close) {
  ASSERT_TRUE(start());
  // 25 bad frames: with 20 lines a second, 5 are held back when all fall in the same second.
  const std::string bad25 = repeat(net_test::header_of(8), 25);
  fake_client_t client;
  ASSERT_TRUE(client.connect(port));

  auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.send_raw(bad25));
  ASSERT_TRUE(client.send(announce(console_session)));
  ASSERT_TRUE(client.inbox.wait_for<ok>(1));
  // Within one second every frame fell into the same second of the limit.
  const bool first_in_one_second = std::chrono::steady_clock::now() - sent < 1s;
  if (first_in_one_second) {
    EXPECT_EQ(bad_frame_log().written, 20u);
    EXPECT_TRUE(bad_frame_log().counts.empty());
  }
  std::this_thread::sleep_for(1100ms);  // the second of the last bad frame is over
  // The 5 held back are counted at this request, the session's first frame after their second is
  // over.
  ASSERT_TRUE(client.send(announce(console_session)));
  ASSERT_TRUE(client.inbox.wait_for<ok>(2));
  auto got = bad_frame_log();
  EXPECT_EQ(got.written + got.counted(), 25u) << log.dump();
  if (first_in_one_second) {
    EXPECT_EQ(got.counts, std::vector<std::uint64_t>{5});
  }

  // A second burst: again 20 written and 5 held back, this time counted through the close path.
  sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.send_raw(bad25));
  client.close();
  ASSERT_TRUE(wait_until([&] { return closed == 1; }));
  const bool second_in_one_second = std::chrono::steady_clock::now() - sent < 1s;
  got = bad_frame_log();
  EXPECT_EQ(got.written + got.counted(), 50u) << log.dump();
  if (first_in_one_second && second_in_one_second) {
    EXPECT_EQ(got.written, 40u);
    EXPECT_EQ(got.counts, (std::vector<std::uint64_t>{5, 5}));
    // The count is the session's last line.
    EXPECT_EQ(log.lines().back().second, "server[test server " + std::to_string(port) +
                                             "] session[127.0.0.1] 5 bad frame lines not written");
  }
}

// Sessions still open when the server stops get no close call: what they
// held back is counted at the stop, once.
TEST_F(server_fixture, held_back_lines_of_open_sessions_are_counted_when_the_server_stops) {
  ASSERT_TRUE(start());
  fake_client_t flooding;
  ASSERT_TRUE(flooding.connect(port));
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(flooding.send_raw(repeat(net_test::header_of(8), 25)));
  ASSERT_TRUE(flooding.send(announce(console_session)));
  ASSERT_TRUE(flooding.inbox.wait_for<ok>(1));
  // If the burst spanned two seconds the 20 and 5 split is not certain, so the test is skipped.
  if (std::chrono::steady_clock::now() - sent >= 1s) GTEST_SKIP() << "the burst took over a second";
  EXPECT_EQ(bad_frame_log().written, 20u);
  EXPECT_TRUE(bad_frame_log().counts.empty());

  // stop counts what open sessions held back even though they get no close call.
  server.stop();
  // The second stop must not count them again, so counts stays {5}.
  server.stop();
  EXPECT_EQ(bad_frame_log().counts, std::vector<std::uint64_t>{5}) << log.dump();
  EXPECT_EQ(closed, 0);
}

TEST_F(server_fixture, type_without_handler_goes_to_the_default_handler) {
  std::atomic<int> defaults{0};
  session_ptr_t seen;
  // heartbeat has no registered handler, so it comes here instead of being logged as not found.
  // The session argument is the one the open callback saw.
  server.handler_table.set_default_handler(
      [&](const session_ptr_t& s, const message_ptr_t& m) {
        if (m->GetTypeName() == "heartbeat") seen = s;
        ++defaults;
      });
  ASSERT_TRUE(start());
  fake_client_t client;
  ASSERT_TRUE(client.connect(port));
  ASSERT_TRUE(client.send(heartbeat()));
  ASSERT_TRUE(client.send(announce(console_session)));
  ASSERT_TRUE(client.inbox.wait_for<ok>(1));
  EXPECT_EQ(defaults, 1);
  ASSERT_EQ(session_count(), 1u);
  EXPECT_EQ(seen, sessions[0]);
  // Handing a message to the default handler logs no error.
  EXPECT_EQ(log.count_level(logger::error), 0u) << log.dump();
}

// Lengths a peer must not announce: the session closes, nothing is reported.
TEST_F(server_fixture, impossible_length_closes_the_session_quietly) {
  ASSERT_TRUE(start());
  // Lengths below 8 cannot even hold the header. 10485760 is one over the largest frame
  // largest_allowed_frame_is_delivered shows is accepted. 0x7fffffff and 0xffffffff are the
  // largest signed and unsigned 32-bit values.
  const std::uint32_t lengths[] = {0, 1, 7, 10485760, 0x7fffffff, 0xffffffff};
  int expected_closed = 0;
  for (std::uint32_t length : lengths) {
    SCOPED_TRACE(length);
    fake_client_t client;
    ASSERT_TRUE(client.connect(port));
    // The 100 trailing bytes give the server data after the header; it must close on the header
    // alone.
    ASSERT_TRUE(client.send_raw(net_test::header_of(length) + std::string(100, 'z')));
    EXPECT_TRUE(client.wait_closed());
    ++expected_closed;
    // closed is cumulative across cases, so each iteration waits for one more close.
    EXPECT_TRUE(wait_until([&] { return closed == expected_closed; }));
  }
  EXPECT_EQ(transport_errors(), 0u) << log.dump();
}

TEST_F(server_fixture, largest_allowed_frame_is_delivered) {
  ASSERT_TRUE(start());
  // 10485732 characters give a frame of 10485759 bytes, one under the 10485760 refused in
  // impossible_length_closes_the_session_quietly.
  auto big = failure(std::string(10485732, 'b'));
  const std::string frame = net_test::frame_of(*big);
  // Pins the frame size, so the test stays on the boundary.
  ASSERT_EQ(frame.size(), 10485759u);
  fake_client_t client;
  ASSERT_TRUE(client.connect(port));
  ASSERT_TRUE(client.send_raw(frame));
  ASSERT_TRUE(client.send(announce(console_session)));
  // Moving and checking 10 MiB takes about 3 s under a thread sanitizer
  // alone, and ten times that beside many other sanitized tests.
  ASSERT_TRUE(client.inbox.wait_for<ok>(1, 120s));
  // notes is read under the mutex the handler writes it under.
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].size(), 10485732u);
}

TEST_F(server_fixture, peer_leaving_without_a_word_closes_quietly) {
  ASSERT_TRUE(start());
  {
    fake_client_t client;
    ASSERT_TRUE(client.connect(port));
    // Waits for the session to exist before the client leaves, so what closes is an opened
    // session.
    ASSERT_TRUE(wait_until([&] { return session_count() == 1; }));
  }
  EXPECT_TRUE(wait_until([&] { return closed == 1; }));
  // A plain end of file between frames logs nothing.
  EXPECT_EQ(transport_errors(), 0u) << log.dump();
}

// A peer that leaves inside a frame: reported only when part of what was being
// read had arrived; closed either way.
TEST_F(server_fixture, peer_leaving_inside_a_frame_closes_and_reports_partial_reads) {
  ASSERT_TRUE(start());
  // The transport error text for an end of file, built from asio's own message so it matches the
  // platform's wording.
  const std::string eof =
      "server[test server] error[" + asio::error_code(asio::error::eof).message() + "]";
  struct case_t {
    std::string bytes;
    std::size_t reports;
  } cases[] = {
      {net_test::header_of(100), 0},                         // between header and body
      {net_test::header_of(100) + std::string(10, 'x'), 1},  // inside the body
      {net_test::header_of(100).substr(0, 3), 1},            // inside the header
  };
  int expected_closed = 0;
  std::size_t expected_reports = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    fake_client_t client;
    ASSERT_TRUE(client.connect(port));
    ASSERT_TRUE(client.send_raw(c.bytes));
    std::this_thread::sleep_for(20ms);  // the bytes arrive before the end of file
    client.close();
    ++expected_closed;
    EXPECT_TRUE(wait_until([&] { return closed == expected_closed; }));
    // A complete header followed by end of file counts as leaving between frames, so only the
    // other two cases add a report.
    expected_reports += c.reports;
    EXPECT_EQ(log.count(logger::error, eof), expected_reports) << log.dump();
  }
  EXPECT_EQ(transport_errors(), expected_reports);
}

TEST_F(server_fixture, reset_inside_a_header_is_reported_then_closed) {
  ASSERT_TRUE(start());
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  // A raw asio socket is used so linger can be set on it directly.
  s.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  ASSERT_TRUE(wait_until([&] { return session_count() == 1; }));
  asio::write(s, asio::buffer("abc", 3));
  std::this_thread::sleep_for(50ms);  // let the 3 bytes arrive before the reset
  // Linger on with a zero timeout makes close send a reset instead of a normal end of file.
  s.set_option(asio::socket_base::linger(true, 0));
  s.close();
  EXPECT_TRUE(wait_until([&] { return closed == 1; }));
  // Exactly one transport error is logged: the reset.
  EXPECT_EQ(transport_errors(), 1u) << log.dump();
  EXPECT_EQ(log.count(logger::error, "server[test server] error[" +
                                         asio::error_code(asio::error::connection_reset).message() +
                                         "]"),
            1u)
      << log.dump();
}

TEST_F(server_fixture, sending_to_a_departed_session_succeeds_quietly) {
  ASSERT_TRUE(start());
  {
    fake_client_t client;
    ASSERT_TRUE(client.connect(port));
    ASSERT_TRUE(wait_until([&] { return session_count() == 1; }));
  }
  ASSERT_TRUE(wait_until([&] { return closed == 1; }));
  // Sends to a closed session still return true and log nothing; only a null session gives false.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(server.send(sessions[0], std::make_shared<ok>()));
  EXPECT_FALSE(server.send(nullptr, std::make_shared<ok>()));
  // Gives any asynchronous failure from those sends time to reach the log before the check.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(log.count_level(logger::error), 0u) << log.dump();
}

// Many threads send large frames to one session at once: every frame
// arrives whole and each thread's frames keep their order.
TEST_F(server_fixture, concurrent_sends_arrive_as_whole_frames) {
  ASSERT_TRUE(start());
  fake_client_t client;
  ASSERT_TRUE(client.connect(port));
  ASSERT_TRUE(wait_until([&] { return session_count() == 1; }));
  // Copies the session pointer, so the senders keep it referenced.
  auto session = sessions[0];

  // 80 KB and more each, 31.8 MB in all: under the session's send cap, so
  // a reader that falls behind on a loaded machine is never cut off.
  constexpr int threads = 8, per_thread = 40;
  constexpr std::size_t base = 80000;
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        // Each frame needs several socket writes.
        std::string text = std::to_string(t) + ":" + std::to_string(i) + ":";
        // Frame i of thread t carries "t:i:" and then 80000 + 997*i copies of the thread's letter.
        // For example, thread 2, frame 3 has 82991 copies of 'c'.
        text += std::string(base + 997 * i, static_cast<char>('a' + t));
        EXPECT_TRUE(server.send(session, failure(text)));
      }
    });
  }
  for (auto& s : senders) s.join();
  // All sends are queued before the wait; the reader gets up to 120 s for all 320 frames.
  ASSERT_TRUE(client.inbox.wait_for<failed>(threads * per_thread, 120s)) << log.dump();
  EXPECT_EQ(client.bad_frames(), 0u);

  std::map<int, int> next;
  // Messages arrive in order. Per thread the index must run consecutively, and each body must have
  // its exact length and only the thread's letter, so interleaved writes would show as wrong
  // lengths, foreign letters or bad frames.
  for (const auto& m : client.inbox.messages<failed>()) {
    const std::string& text = m->msg();
    const auto a = text.find(':'), b = text.find(':', a + 1);
    const int t = std::stoi(text.substr(0, a)), i = std::stoi(text.substr(a + 1, b - a - 1));
    EXPECT_EQ(i, next[t]++);
    EXPECT_EQ(text.size() - b - 1, base + 997 * i);
    EXPECT_EQ(text.find_first_not_of(static_cast<char>('a' + t), b + 1), std::string::npos);
  }
}

TEST_F(server_fixture, port_in_use_fails_with_one_error_line) {
  net_test::raw_server_t taken;
  // raw_server_t already listens on its own ephemeral port, so the server's bind there fails with
  // address_in_use.
  port = taken.port();
  EXPECT_FALSE(start());
  EXPECT_EQ(log.count(logger::error, "server[test server] error[" +
                                         asio::error_code(asio::error::address_in_use).message() +
                                         "]"),
            1u)
      << log.dump();
  // That failure is the only transport error logged.
  EXPECT_EQ(transport_errors(), 1u);
}

TEST_F(server_fixture, stop_ends_every_thread_with_sessions_open) {
  // thread_ids lists sanitizer helper threads on its first call, so only threads started later
  // differ from before.
  const auto before = net_test::thread_ids();
  ASSERT_TRUE(start(4));
  // Exactly the four I/O threads are new after start.
  const auto io_threads = net_test::started_since(before);
  EXPECT_EQ(io_threads.size(), 4u);
  fake_client_t a, b;
  ASSERT_TRUE(a.connect(port));
  ASSERT_TRUE(b.connect(port));
  ASSERT_TRUE(wait_until([&] { return session_count() == 2; }));
  // Threads started after connecting that are not I/O threads are the two clients'.
  std::set<long> readers;
  for (long id : net_test::started_since(before))
    if (!io_threads.count(id)) readers.insert(id);
  EXPECT_EQ(readers.size(), 2u);
  // Afterwards only those client threads remain of the ones started since before, so all four I/O
  // threads have ended.
  server.stop();
  // The two clients' readers stay. A joined thread can stay listed by the
  // kernel for a moment after the join returns.
  EXPECT_TRUE(wait_until([&] { return net_test::started_since(before) == readers; }))
      << net_test::ids_text(net_test::started_since(before)) << " started, readers "
      << net_test::ids_text(readers);
  // Open sessions get no close call; no new connection is accepted.
  EXPECT_EQ(closed, 0);
  fake_client_t late;
  EXPECT_FALSE(late.connect(port));
  // One success report per I/O thread, nothing else.
  const std::string success = "server[test server] error[" + std::error_code().message() + "]";
  // Each I/O thread logs one transport line carrying a default error_code's message when it ends.
  EXPECT_EQ(log.count(logger::error, success), 4u) << log.dump();
  EXPECT_EQ(transport_errors(), 4u);
  server.stop();  // twice is harmless
}

TEST(server_stop, stop_without_start_is_harmless) {
  log_capture_t log;
  tapir::pb::server_t server("idle", log.callback());
  // A server never started logs nothing when stopped.
  server.stop();
  EXPECT_TRUE(log.lines().empty());
}

// With ten I/O threads the acceptor takes the first service and the sessions
// the following ones in turn.
TEST_F(server_fixture, sessions_are_spread_round_robin) {
  // Keyed by raw session pointer, records the I/O thread that handled each session's frame.
  std::map<network::session_t*, std::thread::id> frame_thread;
  server.handler_table.reg_handler<heartbeat>(
      [&](const session_ptr_t& s, const std::shared_ptr<heartbeat>&) -> message_ptr_t {
        std::lock_guard<std::mutex> lock(mutex);
        frame_thread[s.get()] = std::this_thread::get_id();
        return std::make_shared<ok>();
      });
  std::thread::id acceptor_thread;
  ASSERT_TRUE(server.start(
      port,
      [&](network::session_ptr_t s) {
        std::lock_guard<std::mutex> lock(mutex);
        // The open callback runs on the acceptor's thread, which is recorded for comparison.
        acceptor_thread = std::this_thread::get_id();
        sessions.push_back(s);
      },
      nullptr, 10));

  std::vector<std::unique_ptr<fake_client_t>> clients;
  // Clients connect one at a time and each waits for its reply, so the sessions are created in a
  // known order.
  for (int i = 0; i < 11; ++i) {
    clients.push_back(std::make_unique<fake_client_t>());
    ASSERT_TRUE(clients.back()->connect(port));
    ASSERT_TRUE(clients.back()->send(heartbeat()));
    ASSERT_TRUE(clients.back()->inbox.wait_for<ok>(1));
  }
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(sessions.size(), 11u);
  std::vector<std::thread::id> ids;
  // at() throws if any session's heartbeat was never handled.
  for (auto& s : sessions) ids.push_back(frame_thread.at(s.get()));
  // With 10 services and the acceptor on service 0, sessions 0 to 8 go to services 1 to 9, session
  // 9 goes to service 0 (the acceptor's thread) and session 10 wraps to service 1, the same as
  // session 0.
  EXPECT_EQ(std::set<std::thread::id>(ids.begin(), ids.begin() + 10).size(), 10u);
  for (int i = 0; i < 9; ++i) EXPECT_NE(ids[i], acceptor_thread);
  EXPECT_EQ(ids[9], acceptor_thread);
  EXPECT_EQ(ids[10], ids[0]);
}

// A burst read in one go and fanned out from the handler to every session,
// on several I/O threads: each receiver gets every frame whole and in order,
// also when one of them leaves in the middle.
TEST(server_fan_out, burst_reaches_every_session_whole_and_in_order) {
  log_capture_t log;
  tapir::pb::server_t server("fan out", log.callback());
  std::mutex mutex;
  std::vector<session_ptr_t> sessions;
  // The handler forwards each notification to every recorded session, the sender included, holding
  // the mutex so the list cannot change under it.
  server.handler_table.reg_handler<failed>(
      [&](const session_ptr_t&, const std::shared_ptr<failed>& m) -> message_ptr_t {
        std::lock_guard<std::mutex> lock(mutex);
        // Sending to the leaver after it closed still returns true, as
        // sending_to_a_departed_session_succeeds_quietly shows.
        for (const auto& s : sessions) EXPECT_TRUE(server.send(s, m));
        return nullptr;
      });
  const std::uint16_t port = net_test::free_port();
  ASSERT_TRUE(server.start(
      port,
      [&](network::session_ptr_t s) {
        std::lock_guard<std::mutex> lock(mutex);
        sessions.push_back(s);
      },
      nullptr, 4));

  constexpr std::size_t receivers = 6;
  std::vector<std::unique_ptr<fake_client_t>> clients;
  for (std::size_t i = 0; i < receivers; ++i) {
    clients.push_back(std::make_unique<fake_client_t>());
    ASSERT_TRUE(clients.back()->connect(port));
  }
  // All six sessions must exist before the burst, so each is in the list for every frame.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return sessions.size() == receivers;
  }));

  // Small frames with a few large ones that take several socket writes.
  constexpr int frames = 400;
  std::string burst;
  for (int i = 0; i < frames; ++i) {
    std::string text = std::to_string(i) + ":";
    // Frames 0, 97, 194, 291 and 388 carry 300000 characters; the rest carry 50 to 62.
    text += std::string(i % 97 == 0 ? 300000 : 50 + i % 13, 'x');
    burst += net_test::frame_of(*failure(text));
  }
  fake_client_t& sender = *clients[0];
  fake_client_t& leaver = *clients[1];
  // The first half goes out, and the leaver closes after its first frame while the server is still
  // fanning out.
  ASSERT_TRUE(sender.send_raw(burst.substr(0, burst.size() / 2)));
  ASSERT_TRUE(leaver.inbox.wait_for<failed>(1));
  leaver.close();
  ASSERT_TRUE(sender.send_raw(burst.substr(burst.size() / 2)));

  for (std::size_t c = 0; c < receivers; ++c) {
    // The leaver is skipped, since it may have got any prefix of the burst.
    if (c == 1) continue;
    SCOPED_TRACE(c);
    fake_client_t& client = *clients[c];
    ASSERT_TRUE(client.inbox.wait_for<failed>(frames, 30s));
    EXPECT_EQ(client.bad_frames(), 0u);
    const auto got = client.inbox.messages<failed>();
    ASSERT_EQ(got.size(), std::size_t(frames));
    for (int i = 0; i < frames; ++i) {
      const std::string& text = got[i]->msg();
      // Frame i must be the i-th one received.
      ASSERT_EQ(text.substr(0, text.find(':')), std::to_string(i));
      EXPECT_EQ(text.size() - text.find(':') - 1, i % 97 == 0 ? 300000u : 50u + i % 13);
    }
  }
  server.stop();
}

// The per-message debug line is built only when the predicate wants it, and
// then byte for byte as without a predicate.
TEST(server_debug_predicate, debug_line_follows_the_predicate) {
  // Runs once with the predicate answering false and once answering true.
  for (const bool wanted : {false, true}) {
    SCOPED_TRACE(wanted);
    log_capture_t log;
    std::atomic<int> asked{0};
    // The third constructor argument is a predicate asked before the per-message debug line is
    // built.
    tapir::pb::server_t server("test server", log.callback(), [&] {
      ++asked;
      return wanted;
    });
    server.handler_table.reg_handler<session_type>(
        [](const session_ptr_t&, const std::shared_ptr<session_type>&) -> message_ptr_t {
          return std::make_shared<ok>();
        });
    const std::uint16_t port = net_test::free_port();
    ASSERT_TRUE(server.start(port, nullptr, nullptr, 1));
    fake_client_t client;
    ASSERT_TRUE(client.connect(port));
    ASSERT_TRUE(client.send(announce(console_session)));
    ASSERT_TRUE(client.inbox.wait_for<ok>(1));
    server.stop();

    std::size_t debug_lines = 0;
    for (const auto& l : log.lines()) debug_lines += l.first == logger::debug;
    // The predicate is consulted even when it answers false.
    EXPECT_GE(asked, 1);
    // The receive line is the only debug line the server writes here.
    EXPECT_EQ(debug_lines, wanted ? 1u : 0u) << log.dump();
    EXPECT_EQ(log.count(logger::debug,
                        "server[test server] recv session[127.0.0.1] message[session_type type: "
                        "console_session]"),
              wanted ? 1u : 0u);
  }
}

}  // namespace
