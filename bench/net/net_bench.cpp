// Round trips and throughput of small frames between a connector and a
// server on loopback.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/net/connector.h"
#include "framework/net/server.h"
#include "protobuf/common.pb.h"

namespace {

using tapir::pb::message_ptr_t;
using tapir::pb::session_ptr_t;

std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::tcp::v4(), 0));
  return acceptor.local_endpoint().port();
}

void no_log(logger::level_t, const std::string&) {}

// A server that answers session_type with ok and counts failed messages,
// and a connector that counts the oks.
struct link_t {
  link_t() {
    server.handler_table.reg_handler<session_type>(
        [](const std::shared_ptr<session_type>&) -> message_ptr_t { return reply; });
    server.handler_table.reg_handler<failed>([this](const std::shared_ptr<failed>&) -> message_ptr_t {
      if (++received == expected) wake();
      return nullptr;
    });
    server.handler_table.set_default_handler([](const session_ptr_t&, const message_ptr_t&) {});
    connector.handler_table.reg_handler<ok>([this](const std::shared_ptr<ok>&) -> message_ptr_t {
      ++replies;
      wake();
      return nullptr;
    });
    const std::uint16_t port = free_port();
    ready = server.start(port, nullptr, nullptr, 1) &&
            connector.start("127.0.0.1", port, nullptr, [] {});
  }
  ~link_t() {
    connector.stop();
    server.stop();
  }
  void wake() {
    std::lock_guard<std::mutex> lock(mutex);
    changed.notify_all();
  }
  template <typename Pred>
  void wait(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, pred);
  }

  static inline const message_ptr_t reply = std::make_shared<ok>();
  tapir::pb::server_t server{"bench server", no_log};
  tapir::pb::connector_t connector{"bench connector", no_log};
  std::atomic<long> received{0};
  std::atomic<long> expected{-1};
  std::atomic<long> replies{0};
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;
};

// One request, one reply, one at a time.
void BM_round_trip(benchmark::State& state) {
  link_t link;
  if (!link.ready) {
    state.SkipWithError("no loopback link");
    return;
  }
  auto request = std::make_shared<session_type>();
  request->set_type(console_session);
  long done = 0;
  for (auto _ : state) {
    link.connector.send(request);
    ++done;
    link.wait([&] { return link.replies >= done; });
  }
  state.SetItemsProcessed(done);
}
BENCHMARK(BM_round_trip)->UseRealTime();

// Small frames pipelined from one connector, counted by the server.
void BM_small_frame_throughput(benchmark::State& state) {
  link_t link;
  if (!link.ready) {
    state.SkipWithError("no loopback link");
    return;
  }
  auto note = std::make_shared<failed>();
  note->set_msg(std::string(static_cast<std::size_t>(state.range(0)), 'n'));
  const long batch = 10000;
  std::size_t frame_bytes = 8 + 4 + 6 + 4 + note->ByteSizeLong();
  long total = 0;
  for (auto _ : state) {
    link.expected = total + batch;
    for (long i = 0; i < batch; ++i) link.connector.send(note);
    total += batch;
    link.wait([&] { return link.received >= total; });
  }
  state.SetItemsProcessed(total);
  state.SetBytesProcessed(static_cast<std::int64_t>(total * frame_bytes));
}
BENCHMARK(BM_small_frame_throughput)->Arg(16)->Arg(256)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same from several sending threads at once.
void BM_small_frame_throughput_threads(benchmark::State& state) {
  link_t link;
  if (!link.ready) {
    state.SkipWithError("no loopback link");
    return;
  }
  auto note = std::make_shared<failed>();
  note->set_msg(std::string(32, 'n'));
  const int threads = static_cast<int>(state.range(0));
  const long per_thread = 2500;
  long total = 0;
  for (auto _ : state) {
    link.expected = total + threads * per_thread;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
      senders.emplace_back([&] {
        for (long i = 0; i < per_thread; ++i) link.connector.send(note);
      });
    for (auto& s : senders) s.join();
    total += threads * per_thread;
    link.wait([&] { return link.received >= total; });
  }
  state.SetItemsProcessed(total);
}
BENCHMARK(BM_small_frame_throughput_threads)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
