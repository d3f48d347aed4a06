#include "framework/net/client_context.h"

#include <asio/ip/tcp.hpp>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

#include "framework/pb/codec.h"
#include "tests/net/net_test_util.h"

namespace {

using namespace std::chrono_literals;
using test_support::wait_until;

struct client_fixture : ::testing::Test {
  network::client_context_t ctx{[this](const std::error_code& ec) {
                                  std::lock_guard<std::mutex> lock(mutex);
                                  errors.push_back(ec);
                                },
                                tapir::pb::frame_header_size,
                                tapir::pb::frame_length_from_header};
  std::mutex mutex;
  std::vector<std::error_code> errors;
  std::atomic<int> built{0};

  // The periodic frame: a bare 8-byte header.
  network::frame_builder_t builder() {
    return [this] {
      ++built;
      const std::string h = net_test::header_of(8);
      return std::make_shared<network::buffer_t>(h.begin(), h.end());
    };
  }
  std::vector<std::error_code> reported() {
    std::lock_guard<std::mutex> lock(mutex);
    return errors;
  }
};

// The period is the caller's: one second here instead of the endpoint's 30.
TEST_F(client_fixture, periodic_frame_goes_out_every_period_once_connected) {
  net_test::raw_server_t raw;
  ctx.start_timer(1, builder());
  std::atomic<int> frames{0};
  ASSERT_TRUE(ctx.connect("127.0.0.1", raw.port(), [&](const char*, std::uint32_t) { ++frames; },
                          50000000));
  ASSERT_TRUE(raw.accept());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(raw.read(8, 5s), net_test::header_of(8));
  EXPECT_EQ(raw.read(8, 5s), net_test::header_of(8));
  // Two periods have passed, not less.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
  // Bare headers echoed back are whole frames for the receiver too.
  ASSERT_TRUE(raw.write(net_test::header_of(8) + net_test::header_of(8)));
  EXPECT_TRUE(wait_until([&] { return frames == 2; }));
  ctx.stop();
  EXPECT_TRUE(reported().empty());
}

TEST_F(client_fixture, failed_first_connect_never_sends_the_periodic_frame) {
  net_test::raw_server_t raw;
  const std::uint16_t port = raw.port();
  raw.close_all();
  ctx.start_timer(1, builder());
  EXPECT_FALSE(ctx.connect("127.0.0.1", port, [](const char*, std::uint32_t) {}, 50000000));
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(built, 0);
  ASSERT_EQ(reported().size(), 1u);
  EXPECT_EQ(reported()[0], asio::error::connection_refused);
  ctx.stop();
}

// A listener whose accept queue is full never answers the handshake.
TEST_F(client_fixture, silent_peer_runs_into_the_time_limit) {
  asio::io_context io;
  asio::ip::tcp::acceptor full(io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  full.listen(0);
  const std::uint16_t port = full.local_endpoint().port();
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> fillers;
  for (int i = 0; i < 8; ++i) {
    // The handshake starts here; io never runs, so nothing waits for it.
    auto s = std::make_unique<asio::ip::tcp::socket>(io);
    s->async_connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
                     [](const std::error_code&) {});
    fillers.push_back(std::move(s));
  }
  std::this_thread::sleep_for(100ms);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ctx.connect("127.0.0.1", port, [](const char*, std::uint32_t) {}, 3000000));  // 0.3 s
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
  ASSERT_EQ(reported().size(), 1u);
  EXPECT_EQ(reported()[0], asio::error::operation_aborted);
  ctx.stop();
}

// The old connection breaks while its read is part-way through a frame and a
// write is stuck; the write's failure reconnects before that read's next step
// runs. That step must not take the new connection's bytes.
TEST_F(client_fixture, reconnect_in_the_middle_of_a_frame_keeps_the_new_stream_whole) {
  net_test::raw_server_t raw;
  std::atomic<int> connects{0};
  ctx.set_callbacks([&] { ++connects; }, [] { return true; });
  // The first periodic frame holds the I/O thread until the peer is gone, so
  // that the failed write and the last received bytes are seen together. It
  // comes once the link has proved itself, so the loss reconnects at once.
  std::mutex m;
  std::condition_variable cv;
  bool holding = false, release = false;
  ctx.start_timer(network::link_proven_after.count() + 1, [&] {
    std::unique_lock<std::mutex> lock(m);
    if (!holding) {
      holding = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    const std::string h = net_test::header_of(8);
    return std::make_shared<network::buffer_t>(h.begin(), h.end());
  });
  std::atomic<int> frames{0};
  ASSERT_TRUE(ctx.connect("127.0.0.1", raw.port(), [&](const char*, std::uint32_t) { ++frames; },
                          50000000));
  ASSERT_TRUE(raw.accept());
  // A write that cannot finish: the peer reads nothing.
  ctx.send(std::make_shared<network::buffer_t>(std::size_t(32) << 20, 'w'));
  // Half of a 100-byte frame.
  ASSERT_TRUE(raw.write(net_test::header_of(100) + std::string(10, 'a')));
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 15s, [&] { return holding; }));
  }
  ASSERT_TRUE(raw.write(std::string(10, 'b')));
  raw.reset_peer();
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();

  ASSERT_TRUE(raw.accept());
  ASSERT_TRUE(wait_until([&] { return connects == 2; }));
  ASSERT_TRUE(raw.write(net_test::header_of(8) + net_test::header_of(8) + net_test::header_of(8)));
  EXPECT_TRUE(wait_until([&] { return frames == 3; }, 2s));
  ctx.stop();
  EXPECT_EQ(frames, 3);
}

TEST_F(client_fixture, stop_before_any_connect_is_harmless) {
  ctx.stop();
  ctx.stop();
  EXPECT_TRUE(reported().empty());
}

}  // namespace
