/*
 * Tests the pool of io_contexts: start(n) makes n services, each run on its own thread (0 meaning
 * one per hardware thread, or 1 when the count is unknown), and next() hands them out round robin
 * in the order they were started. The pool's callback gets one error code per thread as that
 * thread's run ends. Each test stops every service and joins every thread through the pool's own
 * lists before the fixture is destroyed.
 */
#include "framework/net/io_service_pool.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/net/net_test_util.h"

namespace {

struct pool_fixture_t {
  std::mutex mutex;
  std::vector<std::error_code> reports;
  // Reports arrive from the pool's threads as each one finishes, so they are appended under the
  // mutex; the last test expects three empty error codes after stopping three threads.
  network::io_service_pool_t pool{[this](const std::error_code& ec) {
    std::lock_guard<std::mutex> lock(mutex);
    reports.push_back(ec);
  }};

  // Every service is stopped before any join, because a thread's run only returns once its service
  // is stopped; joining first would wait forever.
  void stop_and_join() {
    for (const auto& io : pool.io_services()) io->stop();
    for (const auto& t : pool.threads()) t->join();
  }
};

TEST(io_service_pool, one_thread_always_hands_out_the_same_service) {
  pool_fixture_t f;
  f.pool.start(1);
  asio::io_context* first = &f.pool.next();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(first, &f.pool.next());
  f.stop_and_join();
}

// With ten services, two full rounds of next() must return them in index order both times, so the
// counter wraps from the last service back to the first.
TEST(io_service_pool, ten_threads_go_round_robin_in_start_order) {
  pool_fixture_t f;
  f.pool.start(10);
  ASSERT_EQ(f.pool.io_services().size(), 10u);
  ASSERT_EQ(f.pool.threads().size(), 10u);
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 10; ++i) EXPECT_EQ(&f.pool.next(), f.pool.io_services()[i].get());
  f.stop_and_join();
}

TEST(io_service_pool, zero_means_one_thread_per_hardware_thread) {
  pool_fixture_t f;
  f.pool.start(0);
  // The standard lets hardware_concurrency return 0 when the count is unknown, which is why the
  // expected thread count falls back to 1.
  unsigned expected = std::thread::hardware_concurrency();
  EXPECT_EQ(f.pool.threads().size(), expected == 0 ? 1u : expected);
  f.stop_and_join();
}

TEST(io_service_pool, each_service_runs_on_its_own_thread) {
  pool_fixture_t f;
  f.pool.start(4);
  std::mutex m;
  std::set<std::thread::id> ids;
  for (int i = 0; i < 4; ++i) {
    // Four calls to next() land on four different services in turn; the set of thread ids reaching
    // four shows that no two services share a thread.
    asio::post(f.pool.next(), [&] {
      std::lock_guard<std::mutex> lock(m);
      ids.insert(std::this_thread::get_id());
    });
  }
  EXPECT_TRUE(test_support::wait_until([&] {
    std::lock_guard<std::mutex> lock(m);
    return ids.size() == 4;
  }));
  f.stop_and_join();
}

TEST(io_service_pool, stopping_reports_success_once_per_thread_and_ends_the_threads) {
  // The thread ids taken before the pool starts let started_since count only the threads the pool
  // itself creates.
  const auto before = net_test::thread_ids();
  {
    pool_fixture_t f;
    f.pool.start(3);
    EXPECT_EQ(net_test::started_since(before).size(), 3u);
    f.stop_and_join();
    ASSERT_EQ(f.reports.size(), 3u);
    for (const auto& ec : f.reports) EXPECT_FALSE(ec) << ec.message();
  }
  // A joined thread can stay listed by the kernel for a moment after the
  // join returns.
  EXPECT_TRUE(test_support::wait_until([&] { return net_test::started_since(before).empty(); }))
      << "left: " << net_test::ids_text(net_test::started_since(before));
}

}  // namespace
