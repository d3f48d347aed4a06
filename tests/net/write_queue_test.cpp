#include "framework/net/write_queue.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

using network::write_queue_t;

// Both ends of a local stream; the queue writes to first.
struct stream_pair_t {
  stream_pair_t() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~stream_pair_t() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  // What has arrived at the other end.
  std::string received() const {
    char buffer[256];
    const ssize_t n = ::recv(fd[1], buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }
  int fd[2] = {-1, -1};
};

network::frame_buffer_t frame(const std::string& bytes) {
  return std::make_shared<network::buffer_t>(bytes.begin(), bytes.end());
}

// A writer whose write never ran (a batched write that threw) must not keep
// the queue's next connection from being written.
TEST(write_queue, a_new_connection_has_no_writer_left_over) {
  write_queue_t queue(1024, write_queue_t::overflow_t::detach);
  stream_pair_t lost, next;
  queue.prepare(lost.fd[0], 1);
  EXPECT_FALSE(queue.open());
  EXPECT_EQ(queue.push(frame("stranded")), write_queue_t::push_result::write_now);
  // ...and that writer never writes.
  const write_queue_t::drop_t dropped = queue.detach();
  EXPECT_EQ(dropped.frames, 1u);

  queue.prepare(next.fd[0], 2);
  EXPECT_EQ(queue.push(frame("hello")), write_queue_t::push_result::queued);
  ASSERT_TRUE(queue.open());
  std::error_code ec;
  EXPECT_EQ(queue.flush(ec), write_queue_t::flush_result::done);
  EXPECT_EQ(next.received(), "hello");
  EXPECT_EQ(queue.push(frame("later")), write_queue_t::push_result::write_now);
  EXPECT_EQ(queue.flush(ec), write_queue_t::flush_result::done);
  EXPECT_EQ(next.received(), "later");
}

// A writer that cannot go on shuts its own connection down, never the one
// that replaced it; the connection's reader gets the failure when it ends it.
TEST(write_queue, giving_up_shuts_down_only_the_writers_connection) {
  const std::error_code failure = std::make_error_code(std::errc::not_enough_memory);
  write_queue_t queue(1024, write_queue_t::overflow_t::detach);
  stream_pair_t first, second;
  queue.prepare(first.fd[0], 1);
  EXPECT_FALSE(queue.open());
  std::uint64_t written = 0;
  write_queue_t::drop_t dropped;
  EXPECT_EQ(queue.push(frame("stranded"), dropped, &written), write_queue_t::push_result::write_now);
  EXPECT_EQ(written, 1u);

  EXPECT_TRUE(queue.give_up(failure, written));
  char byte;
  EXPECT_EQ(::recv(first.fd[1], &byte, 1, MSG_DONTWAIT), 0);  // the peer sees the end
  // Nothing more is written there until the reader ends the connection.
  EXPECT_EQ(queue.push(frame("late")), write_queue_t::push_result::queued);
  dropped = queue.detach();
  EXPECT_EQ(dropped.failure, failure);
  EXPECT_EQ(dropped.frames, 2u);

  queue.prepare(second.fd[0], 2);
  ASSERT_FALSE(queue.open());
  // A writer of the first connection that gives up late changes nothing.
  EXPECT_FALSE(queue.give_up(failure, 1));
  EXPECT_EQ(queue.push(frame("hello")), write_queue_t::push_result::write_now);
  std::error_code ec;
  EXPECT_EQ(queue.flush(ec), write_queue_t::flush_result::done);
  EXPECT_EQ(second.received(), "hello");
  EXPECT_FALSE(queue.detach().failure);
  EXPECT_FALSE(queue.close());
}

}  // namespace
