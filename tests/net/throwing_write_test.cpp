// A write that throws once its thread is the connection's writer (handing
// the rest over to the I/O thread, or registering it with a write batch)
// leaves no connection open and mute: the connection is given up as after a
// failed write, and the exception still reaches whoever made the write run.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "framework/net/client_context.h"
#include "framework/net/fault_point.h"
#include "framework/net/server_context.h"
#include "framework/net/session.h"
#include "framework/net/write_batch.h"
#include "framework/pb/codec.h"
#include "tests/net/net_test_util.h"

namespace {

using namespace std::chrono_literals;
using network::fault_point_t;
using network::write_batch_t;
using test_support::wait_until;

// Larger than a socket's send buffer grows (4 MiB by default): its first
// write always stops short, so the rest is handed over.
const network::frame_buffer_t& large_frame() {
  static const auto frame = [] {
    auto f = std::make_shared<network::buffer_t>(std::size_t(16) << 20, 'L');
    const std::string header = net_test::header_of(static_cast<std::uint32_t>(f->size()));
    std::copy(header.begin(), header.end(), f->begin());
    return f;
  }();
  return frame;
}

network::frame_buffer_t small_frame(const std::string& text) {
  const std::string bytes = net_test::frame_of(*net_test::failure(text));
  return std::make_shared<network::buffer_t>(bytes.begin(), bytes.end());
}

std::string bytes_of(const network::frame_buffer_t& frame) {
  return std::string(frame->begin(), frame->end());
}

const std::error_code out_of_memory = std::make_error_code(std::errc::not_enough_memory);

// Where the write that throws is made.
enum class where_t {
  send,           // a send outside any batch, on the test's thread
  batch,          // a send in a batch on the test's thread, written at its flush
  handler_batch,  // a reply in a frame handler, on the session's I/O thread
};

struct case_t {
  const char* name;
  where_t where;
  fault_point_t point;
};

const case_t cases[] = {
    {"hand-over of a send", where_t::send, fault_point_t::hand_over},
    {"hand-over at a batch's flush", where_t::batch, fault_point_t::hand_over},
    {"defer in a batch", where_t::batch, fault_point_t::defer},
    {"hand-over in a handler's batch, on the I/O thread", where_t::handler_batch,
     fault_point_t::hand_over},
};

// A plain client socket of the server's, read by hand.
struct peer_t {
  explicit peer_t(std::uint16_t port) {
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    socket.non_blocking(true);
  }
  // Reads and drops everything until the server ends the connection; false
  // at the deadline.
  bool reads_to_the_end(std::chrono::milliseconds timeout = 60s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::vector<char> buffer(1 << 16);
    for (;;) {
      asio::error_code ec;
      socket.read_some(asio::buffer(buffer), ec);
      if (ec && ec != asio::error::would_block) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      if (ec) std::this_thread::sleep_for(1ms);
    }
  }
  // Exactly n bytes; fewer at the deadline.
  std::string read(std::size_t n, std::chrono::milliseconds timeout = 60s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::string out;
    char buffer[4096];
    while (out.size() < n && std::chrono::steady_clock::now() < until) {
      asio::error_code ec;
      const std::size_t got =
          socket.read_some(asio::buffer(buffer, std::min(sizeof buffer, n - out.size())), ec);
      if (!ec) {
        out.append(buffer, got);
      } else if (ec == asio::error::would_block) {
        std::this_thread::sleep_for(1ms);
      } else {
        break;
      }
    }
    return out;
  }

  asio::io_context io;
  asio::ip::tcp::socket socket{io};
};

// A server with two sessions: the first, whose write throws, and a
// bystander. A frame from the first peer makes the handler send to both
// (where_t::handler_batch).
struct session_fault_t {
  explicit session_fault_t(const case_t& c) {
    ctx.connected_fn = [this](const network::session_ptr_t& s) {
      std::lock_guard<std::mutex> lock(mutex);
      sessions.push_back(s);
    };
    ctx.closed_fn = [this](const network::session_ptr_t&) { ++closed; };
    ctx.frame_fn = [this, point = c.point](const network::session_ptr_t& session, const char*,
                                           std::uint32_t) {
      network::session_ptr_t bystander;
      {
        std::lock_guard<std::mutex> lock(mutex);
        bystander = sessions.at(1);
      }
      network::fail_once_at(point);
      session->send(large_frame());
      bystander->send(small_frame("bystander"));
      handled = true;
    };
    EXPECT_TRUE(ctx.listen(port, 1));
  }
  ~session_fault_t() {
    ctx.stop();
    std::lock_guard<std::mutex> lock(mutex);
    sessions.clear();
  }
  // The session of the i-th peer that connected.
  network::session_ptr_t session(std::size_t i) {
    EXPECT_TRUE(wait_until([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return sessions.size() > i;
    }));
    std::lock_guard<std::mutex> lock(mutex);
    return sessions.at(i);
  }
  std::vector<std::error_code> reported() {
    std::lock_guard<std::mutex> lock(mutex);
    return errors;
  }

  std::mutex mutex;
  std::vector<std::error_code> errors;
  std::atomic<int> closed{0};
  std::atomic<bool> handled{false};
  network::server_context_t ctx{[this](const std::error_code& ec) {
                                  std::lock_guard<std::mutex> lock(mutex);
                                  errors.push_back(ec);
                                },
                                tapir::pb::frame_header_size, tapir::pb::frame_length_from_header};
  const std::uint16_t port = net_test::free_port();
  std::vector<network::session_ptr_t> sessions;
};

// The session whose write threw ends with its error line and its close call;
// the bystander's frame of the same batch goes out; the exception reaches the
// sender or the batch's flush.
TEST(throwing_write, a_server_session_is_given_up_with_its_error_line) {
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    session_fault_t server(c);
    peer_t victim_peer(server.port);
    const network::session_ptr_t victim = server.session(0);
    peer_t bystander_peer(server.port);
    const network::session_ptr_t bystander = server.session(1);
    const network::frame_buffer_t frame =
        c.point == fault_point_t::defer ? small_frame("victim") : large_frame();

    switch (c.where) {
      case where_t::send:
        network::fail_once_at(c.point);
        EXPECT_THROW(victim->send(frame), std::bad_alloc);
        bystander->send(small_frame("bystander"));
        break;
      case where_t::batch: {
        write_batch_t batch;
        if (c.point == fault_point_t::defer) {
          network::fail_once_at(c.point);
          EXPECT_THROW(victim->send(frame), std::bad_alloc);
          bystander->send(small_frame("bystander"));
        } else {
          victim->send(frame);
          bystander->send(small_frame("bystander"));
          network::fail_once_at(c.point);
          EXPECT_THROW(batch.flush(), std::bad_alloc);
        }
        break;
      }
      case where_t::handler_batch:
        // The handler is the writer: this thread sends only once it is done.
        asio::write(victim_peer.socket, asio::buffer(net_test::header_of(8)));
        EXPECT_TRUE(wait_until([&] { return server.handled.load(); }, 60s));
        break;
    }
    // Sent to the session given up: dropped with it, never written.
    victim->send(small_frame("next"));

    EXPECT_EQ(bystander_peer.read(bytes_of(small_frame("bystander")).size()),
              bytes_of(small_frame("bystander")));
    EXPECT_TRUE(victim_peer.reads_to_the_end());
    EXPECT_TRUE(wait_until([&] { return server.closed == 1; }, 60s));
    EXPECT_EQ(server.reported(), std::vector<std::error_code>{out_of_memory});
  }
}

// The link whose write threw is lost with its error line, and reconnected
// after its pause: the next frame goes out on the new connection.
void expect_the_link_lost_and_tried_again(const case_t& c) {
  std::mutex mutex;
  std::vector<std::error_code> errors;
  network::client_context_t ctx(
      [&](const std::error_code& ec) {
        std::lock_guard<std::mutex> lock(mutex);
        errors.push_back(ec);
      },
      tapir::pb::frame_header_size, tapir::pb::frame_length_from_header);
  std::atomic<int> connects{0}, disconnects{0};
  ctx.set_callbacks([&] { ++connects; },
                    [&] {
                      ++disconnects;
                      return true;
                    });
  net_test::raw_server_t raw;
  ASSERT_TRUE(ctx.connect("127.0.0.1", raw.port(), [](const char*, std::uint32_t) {}, 50000000));
  ASSERT_TRUE(raw.accept());
  const network::frame_buffer_t frame =
      c.point == fault_point_t::defer ? small_frame("lost") : large_frame();

  if (c.where == where_t::send) {
    network::fail_once_at(c.point);
    EXPECT_THROW(ctx.send(frame), std::bad_alloc);
  } else {
    write_batch_t batch;
    if (c.point == fault_point_t::defer) {
      network::fail_once_at(c.point);
      EXPECT_THROW(ctx.send(frame), std::bad_alloc);
    } else {
      ctx.send(frame);
      network::fail_once_at(c.point);
      EXPECT_THROW(batch.flush(), std::bad_alloc);
    }
  }

  EXPECT_TRUE(raw.wait_eof(60s));
  ASSERT_TRUE(raw.accept(60s));
  ASSERT_TRUE(wait_until([&] { return connects == 2; }, 60s));
  const network::frame_buffer_t next = small_frame("next");
  ctx.send(next);
  EXPECT_EQ(raw.read(next->size(), 60s), bytes_of(next));
  ctx.stop();
  EXPECT_EQ(disconnects, 1);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(errors, std::vector<std::error_code>{out_of_memory});
}

TEST(throwing_write, a_client_link_is_lost_and_tried_again) {
  for (const case_t& c : cases) {
    if (c.where == where_t::handler_batch) continue;  // the link's handlers send no batch
    SCOPED_TRACE(c.name);
    expect_the_link_lost_and_tried_again(c);
  }
}

}  // namespace
