#include "framework/net/write_batch.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/net/client_context.h"
#include "framework/pb/codec.h"
#include "tests/net/net_test_util.h"

namespace {

using namespace std::chrono_literals;
using network::write_batch_t;

// Writes that only note their name.
struct journal_t {
  std::vector<std::string> written;
  write_batch_t::write_fn_t write(const std::string& name) {
    return [this, name] { written.push_back(name); };
  }
};

TEST(write_batch, without_a_scope_a_write_happens_at_once) {
  journal_t j;
  EXPECT_FALSE(write_batch_t::open());
  write_batch_t::defer(j.write("a"));
  EXPECT_EQ(j.written, std::vector<std::string>{"a"});
}

TEST(write_batch, writes_wait_for_the_outermost_scope_and_keep_their_order) {
  journal_t j;
  {
    write_batch_t outer;
    write_batch_t::defer(j.write("a"));
    {
      write_batch_t inner;  // joins the outer scope
      EXPECT_TRUE(write_batch_t::open());
      write_batch_t::defer(j.write("b"));
    }
    EXPECT_TRUE(j.written.empty());
    write_batch_t::defer(j.write("c"));
    EXPECT_TRUE(j.written.empty());
  }
  EXPECT_FALSE(write_batch_t::open());
  EXPECT_EQ(j.written, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(write_batch, flush_writes_what_waits_and_the_scope_stays_open) {
  journal_t j;
  {
    write_batch_t batch;
    write_batch_t::defer(j.write("a"));
    batch.flush();
    EXPECT_EQ(j.written, std::vector<std::string>{"a"});
    EXPECT_TRUE(write_batch_t::open());
    write_batch_t::defer(j.write("b"));
    EXPECT_EQ(j.written.size(), 1u);
  }
  EXPECT_EQ(j.written, (std::vector<std::string>{"a", "b"}));
}

TEST(write_batch, an_exception_leaving_the_scope_still_writes) {
  journal_t j;
  try {
    write_batch_t batch;
    write_batch_t::defer(j.write("a"));
    throw std::runtime_error("broke");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(j.written, std::vector<std::string>{"a"});
  EXPECT_FALSE(write_batch_t::open());
}

// A write that throws (an allocation failure in a transport) keeps no other
// connection from being written: at the scope's end the exception goes no
// further; flush() throws it once every write has run.
TEST(write_batch, a_write_that_throws_keeps_no_other_from_running) {
  auto throwing = [] { throw std::runtime_error("no memory"); };
  {
    journal_t j;
    {
      write_batch_t batch;
      write_batch_t::defer(j.write("a"));
      write_batch_t::defer(throwing);
      write_batch_t::defer(j.write("b"));
    }
    EXPECT_EQ(j.written, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(write_batch_t::open());
  }
  {
    journal_t j;
    write_batch_t batch;
    write_batch_t::defer(throwing);
    write_batch_t::defer(j.write("a"));
    EXPECT_THROW(batch.flush(), std::runtime_error);
    EXPECT_EQ(j.written, std::vector<std::string>{"a"});
    // Nothing is left over for the scope's end.
    write_batch_t::defer(j.write("b"));
    batch.flush();
    EXPECT_EQ(j.written, (std::vector<std::string>{"a", "b"}));
  }
}

TEST(write_batch, a_scope_belongs_to_its_thread) {
  write_batch_t batch;
  bool open_elsewhere = true;
  std::thread([&] { open_elsewhere = write_batch_t::open(); }).join();
  EXPECT_FALSE(open_elsewhere);
}

// The connector's transport: frames sent inside a scope, from this thread and
// from another one meanwhile, leave whole and in order at the scope's end.
TEST(write_batch, client_frames_leave_at_the_scope_end_in_order) {
  net_test::raw_server_t raw;
  network::client_context_t ctx([](const std::error_code&) {}, tapir::pb::frame_header_size,
                                tapir::pb::frame_length_from_header);
  ASSERT_TRUE(ctx.connect("127.0.0.1", raw.port(), [](const char*, std::uint32_t) {}, 50000000));
  ASSERT_TRUE(raw.accept());

  const std::string first = net_test::frame_of(*net_test::failure("first"));
  const std::string second = net_test::frame_of(*net_test::failure("second"));
  const std::string other = net_test::frame_of(*net_test::failure("other thread"));
  auto buffer = [](const std::string& bytes) {
    return std::make_shared<network::buffer_t>(bytes.begin(), bytes.end());
  };
  {
    write_batch_t batch;
    ctx.send(buffer(first));
    ctx.send(buffer(second));
    std::thread([&] { ctx.send(buffer(other)); }).join();
    // Nothing was written yet: the peer has no byte to read.
    EXPECT_EQ(raw.read(1, 0ms), "");
  }
  const std::string all = first + second + other;
  EXPECT_EQ(raw.read(all.size(), 10s), all);
  ctx.stop();
}

}  // namespace
