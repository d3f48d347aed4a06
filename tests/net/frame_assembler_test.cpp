// The frame assembler on its own, fed by hand: every frame once and in
// order whatever the reads and stops, and what its kept bytes cost in
// allocations. This executable counts the program's large allocations, so
// it holds nothing but these tests.

#include "framework/net/frame_assembler.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Blocks of at least this many bytes are counted: the kept bytes of a
// frame, not the small change of the test's own bookkeeping.
constexpr std::size_t large_block = 4096;

std::atomic<std::size_t> large_allocations{0};
// Usable bytes of the large blocks alive now.
std::atomic<std::size_t> large_bytes_alive{0};

void* allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  if (size >= large_block) {
    large_allocations.fetch_add(1, std::memory_order_relaxed);
    large_bytes_alive.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
  }
  return p;
}

void release(void* p) {
  if (!p) return;
  const std::size_t usable = malloc_usable_size(p);
  if (usable >= large_block) large_bytes_alive.fetch_sub(usable, std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

using network::frame_assembler_t;
using feed_result = frame_assembler_t::feed_result;

constexpr std::uint32_t header_size = 8;

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint32_t get_u32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// Our header: a checksum word (unused here), then the total length.
std::uint32_t length_from_header(const char* header) { return get_u32(header + 4); }

// A frame of total length bytes whose body bytes tell it from its neighbours.
std::string frame(std::uint32_t length, char fill) {
  std::string f;
  put_u32(f, 1);
  put_u32(f, length);
  f.append(length - header_size, fill);
  return f;
}

const network::frame_length_fn_t length_fn = length_from_header;

// ---------------------------------------------------------------------------
// Resuming after a stop.

// A stream of mixed frames: bare headers alone and in a row, short and
// longer bodies.
std::vector<std::string> mixed_frames() {
  return {frame(8, 0), frame(8, 0),  frame(12, 'a'), frame(8, 0),  frame(30, 'b'),
          frame(9, 'c'), frame(8, 0), frame(21, 'd'), frame(8, 0)};
}

std::string joined(const std::vector<std::string>& frames) {
  std::string s;
  for (const auto& f : frames) s += f;
  return s;
}

// Which deliveries ask the assembler to stop.
enum class stop_rule { never, once_at_k, every_frame };

struct feed_run_t {
  frame_assembler_t frames{header_size, length_fn};
  std::vector<std::string> delivered;
  std::size_t fed = 0;
  std::size_t handed_over = 0;
  stop_rule rule;
  std::size_t k;

  feed_run_t(stop_rule r, std::size_t stop_at) : rule(r), k(stop_at) {}

  feed_result feed(const std::string& stream, std::size_t from, std::size_t to) {
    const feed_result result =
        frames.feed(stream.data() + from, to - from, [this](const char* f, std::uint32_t length) {
          delivered.emplace_back(f, length);
          handed_over += length;
          const std::size_t index = delivered.size() - 1;
          return !(rule == stop_rule::every_frame || (rule == stop_rule::once_at_k && index == k));
        });
    fed += to - from;
    return result;
  }
};

// Feeds the stream in three reads, cut at p and q, stopping as the rule
// says; each stop is followed by the next read (empty reads once the stream
// is all fed). Checks that whatever was fed and not handed over is kept.
void feed_in_three(const std::string& stream, const std::vector<std::string>& expected, stop_rule rule,
                   std::size_t k, std::size_t p, std::size_t q) {
  SCOPED_TRACE(testing::Message() << "rule " << static_cast<int>(rule) << " k " << k << " cut at " << p
                                  << " and " << q);
  feed_run_t run(rule, k);
  feed_result result = feed_result::more;
  const std::size_t cuts[] = {0, p, q, stream.size()};
  for (int read = 0; read < 3; ++read) {
    result = run.feed(stream, cuts[read], cuts[read + 1]);
    ASSERT_NE(result, feed_result::refused);
    ASSERT_EQ(run.frames.kept(), run.fed - run.handed_over);
  }
  for (std::size_t spare = 0; result == feed_result::stopped && spare <= expected.size(); ++spare) {
    result = run.feed(stream, stream.size(), stream.size());
    ASSERT_EQ(run.frames.kept(), run.fed - run.handed_over);
  }
  EXPECT_EQ(result, feed_result::more);
  ASSERT_EQ(run.delivered, expected);
  EXPECT_EQ(run.frames.kept(), 0u);
  EXPECT_FALSE(run.frames.partial());
}

TEST(frame_assembler_resume, every_frame_arrives_once_and_in_order_after_a_stop_at_any_cut) {
  const auto expected = mixed_frames();
  const std::string stream = joined(expected);
  for (std::size_t p = 0; p <= stream.size(); ++p) {
    for (std::size_t q = p; q <= stream.size(); ++q) {
      feed_in_three(stream, expected, stop_rule::never, 0, p, q);
      feed_in_three(stream, expected, stop_rule::every_frame, 0, p, q);
      for (std::size_t k = 0; k < expected.size(); ++k) {
        feed_in_three(stream, expected, stop_rule::once_at_k, k, p, q);
      }
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(frame_assembler_resume, an_empty_read_after_a_stop_hands_over_the_kept_frames) {
  const auto expected = mixed_frames();
  const std::string stream = joined(expected);
  feed_run_t run(stop_rule::once_at_k, 1);
  EXPECT_EQ(run.feed(stream, 0, stream.size()), feed_result::stopped);
  EXPECT_EQ(run.delivered.size(), 2u);
  EXPECT_EQ(run.frames.kept(), stream.size() - 16);
  EXPECT_EQ(run.feed(stream, stream.size(), stream.size()), feed_result::more);
  EXPECT_EQ(run.delivered, expected);
  EXPECT_EQ(run.frames.kept(), 0u);
}

TEST(frame_assembler_resume, a_bad_header_kept_behind_a_stop_is_refused_on_the_next_read) {
  const std::string good = frame(8, 0);
  for (const std::uint32_t bad : {0u, 1u, 7u, network::frame_length_limit}) {
    SCOPED_TRACE(bad);
    std::string stream = good + good;
    put_u32(stream, 1);
    put_u32(stream, bad);
    feed_run_t run(stop_rule::once_at_k, 0);
    EXPECT_EQ(run.feed(stream, 0, stream.size()), feed_result::stopped);
    EXPECT_EQ(run.feed(stream, stream.size(), stream.size()), feed_result::refused);
    EXPECT_EQ(run.delivered.size(), 2u);
  }
}

// ---------------------------------------------------------------------------
// What the kept bytes cost.

// A stream of equal frames read as a socket would be, into one read buffer
// of the caller's.
class steady_stream_t {
 public:
  explicit steady_stream_t(std::uint32_t frame_length)
      : one_(frame(frame_length, 'x')), twice_(one_ + one_), buffer_(new char[65536]) {}
  ~steady_stream_t() { delete[] buffer_; }
  steady_stream_t(const steady_stream_t&) = delete;
  steady_stream_t& operator=(const steady_stream_t&) = delete;

  // Reads sized in turn from pattern until `frames` whole frames have been
  // handed over; every frame must be whole.
  void deliver(frame_assembler_t& assembler, const std::vector<std::size_t>& pattern, std::size_t frames) {
    const std::size_t target = delivered_ + frames;
    while (delivered_ < target) {
      // Never read into the frame after the target, so that the next run
      // starts where this one stopped.
      const std::size_t left = (target - delivered_) * one_.size() - assembler.kept();
      const std::size_t n = std::min({pattern[turn_++ % pattern.size()], left, one_.size()});
      std::memcpy(buffer_, twice_.data() + at_, n);
      at_ = (at_ + n) % one_.size();
      const auto result = assembler.feed(buffer_, n, [this](const char* f, std::uint32_t length) {
        if (length != one_.size() || std::memcmp(f, one_.data(), length) != 0) ++broken_;
        ++delivered_;
        return true;
      });
      ASSERT_EQ(result, feed_result::more);
    }
    ASSERT_EQ(broken_, 0u);
  }

 private:
  const std::string one_;
  const std::string twice_;
  char* const buffer_;
  std::size_t at_ = 0;
  std::size_t turn_ = 0;
  std::size_t delivered_ = 0;
  std::size_t broken_ = 0;
};

struct steady_case_t {
  const char* name;
  std::uint32_t frame_length;
  std::vector<std::size_t> reads;
};

TEST(frame_assembler_memory, a_steady_stream_of_large_frames_allocates_nothing_per_frame) {
  const std::vector<std::size_t> plain = {65536};
  // The server session reads 1 KiB first, then 64 KiB at a time.
  const std::vector<std::size_t> session = {1024, 65536};
  // Bodies of 100 KiB, 300 KiB and 1 MiB; and frames of exactly 1 MiB, whose
  // ends meet the ends of 64 KiB reads.
  const steady_case_t cases[] = {
      {"100 KiB bodies, 64 KiB reads", (100 << 10) + 8, plain},
      {"300 KiB bodies, 64 KiB reads", (300 << 10) + 8, plain},
      {"1 MiB bodies, 64 KiB reads", (1 << 20) + 8, plain},
      {"1 MiB frames, 64 KiB reads", 1 << 20, plain},
      {"100 KiB bodies, 1+64 KiB reads", (100 << 10) + 8, session},
      {"300 KiB bodies, 1+64 KiB reads", (300 << 10) + 8, session},
      {"1 MiB bodies, 1+64 KiB reads", (1 << 20) + 8, session},
  };
  constexpr std::size_t measured_frames = 40;
  for (const auto& c : cases) {
    frame_assembler_t assembler(header_size, length_fn);
    steady_stream_t stream(c.frame_length);
    // The buffer grows to the frames' size with the first few.
    stream.deliver(assembler, c.reads, 3);
    const std::size_t before = large_allocations.load();
    stream.deliver(assembler, c.reads, measured_frames);
    const std::size_t allocations = large_allocations.load() - before;
    std::printf("%s: %.2f allocations of 4 KiB or more per frame\n", c.name,
                double(allocations) / measured_frames);
    EXPECT_EQ(allocations, 0u) << c.name;
  }
}

TEST(frame_assembler_memory, the_buffer_stays_while_large_frames_come_and_goes_once_the_stream_is_small) {
  frame_assembler_t assembler(header_size, length_fn);
  steady_stream_t large(1 << 20);
  steady_stream_t small(200);
  const std::vector<std::size_t> reads = {65536};
  const std::size_t baseline = large_bytes_alive.load();

  large.deliver(assembler, reads, 2);
  const std::size_t grown = large_bytes_alive.load() - baseline;
  EXPECT_GE(grown, std::size_t(1) << 20);
  // A few small frames between large ones: nothing is given back or taken.
  const std::size_t before = large_allocations.load();
  for (int round = 0; round < 10; ++round) {
    small.deliver(assembler, reads, 5);
    large.deliver(assembler, reads, 1);
  }
  EXPECT_EQ(large_allocations.load() - before, 0u);
  EXPECT_EQ(large_bytes_alive.load() - baseline, grown);

  // A stream that stays small for a while gets its memory back.
  small.deliver(assembler, reads, 1000);
  EXPECT_LT(large_bytes_alive.load() - baseline, large_block);
}

TEST(frame_assembler_memory, a_header_announcing_a_large_frame_reserves_nothing) {
  frame_assembler_t assembler(header_size, length_fn);
  const std::string header = frame(8, 0).substr(0, 4) + [] {
    std::string s;
    put_u32(s, network::frame_length_limit - 1);
    return s;
  }();
  const std::size_t before = large_allocations.load();
  EXPECT_EQ(assembler.feed(header.data(), header.size(), [](const char*, std::uint32_t) { return true; }),
            feed_result::more);
  EXPECT_EQ(assembler.kept(), header_size);
  EXPECT_FALSE(assembler.partial());
  EXPECT_EQ(large_allocations.load() - before, 0u);
}

}  // namespace
