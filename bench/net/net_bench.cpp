// Endpoint speed over loopback, each figure beside a raw asio baseline from
// the same run (no framing, no protobuf, same socket options):
//   1. round trip of a ~100-byte request and its reply, connector_t to
//      server_t: p50 and p99; beside it each endpoint alone against raw asio,
//      to show where the time goes. Three raw clients give the shapes a
//      client can have: blocking (it writes and reads on the caller's
//      thread); the caller writes and an I/O thread reads and wakes the
//      caller, which is the connector's shape; the write is posted to an
//      I/O thread, which writes, reads and wakes the caller;
//   2. one-way throughput from N connections into one server_t with 10 I/O
//      threads, ~100-byte and 64 KiB messages: messages/s and MB/s.
// Aim: at least 90% of the raw small-message throughput; each endpoint's
// round trip within 1.5x (p50) and 2x (p99) of the raw client of its own
// shape: server_t with a blocking client against the blocking raw client,
// connector_t (against the raw echo server or server_t) against the raw
// client where the caller writes and an I/O thread reads.
//
// The variants take turns, round after round, and each figure is the median
// of its rounds, so a burst of load on the machine hits all of them alike.
//
//   net_bench [connections=4] [seconds per throughput round=1] [latency|small|large]
//
// Every listener takes an ephemeral port.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/net/connector.h"
#include "framework/net/server.h"
#include "framework/pb/codec.h"
#include "protobuf/common.pb.h"

namespace {

using asio::ip::tcp;
using clock_type = std::chrono::steady_clock;
using tapir::pb::message_ptr_t;

constexpr std::uint8_t server_io_threads = 10;
constexpr int latency_rounds = 5;
constexpr int trips_per_round = 4000;
constexpr int warm_up_trips = 500;
constexpr int throughput_rounds = 3;
// Bytes a sender may have in flight before it waits for the server to catch
// up; the connector's queue is unbounded.
constexpr std::int64_t window_bytes_per_connection = 4 << 20;

void no_log(logger::level_t, const std::string&) {}
// As in the services at their usual log level: the per-message debug text
// is not built.
bool no_debug() { return false; }

double seconds_since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

tcp::endpoint loopback(std::uint16_t port) {
  return tcp::endpoint(asio::ip::make_address("127.0.0.1"), port);
}

void tune(tcp::socket& s) {
  asio::error_code ignored;
  s.set_option(tcp::no_delay(true), ignored);
}

// A message whose body is body_bytes long.
std::shared_ptr<failed> note_of(std::size_t body_bytes) {
  auto m = std::make_shared<failed>();
  // tag byte + length varint + text
  const std::size_t varint = body_bytes < 130 ? 1 : body_bytes < 16386 ? 2 : 3;
  m->set_msg(std::string(body_bytes - 1 - varint, 'n'));
  return m;
}

std::size_t frame_size_of(const google::protobuf::Message& m) {
  tapir::pb::frame_writer_t writer;
  writer.write_message(m);
  return tapir::pb::finish_frame(writer)->size();
}

struct latency_t {
  double p50_us = 0;
  double p99_us = 0;
};

struct throughput_t {
  double messages_per_s = 0;
  double mb_per_s = 0;
};

// Something that times round trips one after another.
class round_tripper_t {
 public:
  virtual ~round_tripper_t() = default;
  // One round trip, blocking until the reply is in.
  virtual void trip() = 0;

  latency_t round() {
    for (int i = 0; i < warm_up_trips; ++i) trip();
    std::vector<double> us;
    us.reserve(trips_per_round);
    for (int i = 0; i < trips_per_round; ++i) {
      const auto t = clock_type::now();
      trip();
      us.push_back(seconds_since(t) * 1e6);
    }
    std::sort(us.begin(), us.end());
    return latency_t{us[us.size() / 2], us[us.size() * 99 / 100]};
  }
};

// ---------------------------------------------------------------------------
// Raw asio: one io_context per thread like the server's pool; an echo server
// and a sink that only counts bytes.

class raw_server_t {
 public:
  raw_server_t(int threads, bool echo) : echo_(echo) {
    for (int i = 0; i < threads; ++i) ios_.push_back(std::make_unique<asio::io_context>(1));
    acceptor_ = std::make_unique<tcp::acceptor>(*ios_[0], loopback(0));
    accept();
    for (auto& io : ios_) {
      works_.emplace_back(asio::make_work_guard(*io));
      threads_.emplace_back([&io] { io->run(); });
    }
  }
  ~raw_server_t() {
    for (auto& io : ios_) io->stop();
    for (auto& t : threads_) t.join();
  }
  std::uint16_t port() const { return acceptor_->local_endpoint().port(); }
  std::int64_t bytes() const { return bytes_; }

 private:
  struct conn_t : std::enable_shared_from_this<conn_t> {
    conn_t(asio::io_context& io, raw_server_t& s) : socket(io), server(s), data(64 * 1024) {}
    void read() {
      auto self = shared_from_this();
      socket.async_read_some(asio::buffer(data), [self](const asio::error_code& ec, std::size_t n) {
        if (ec) return;
        self->server.bytes_ += static_cast<std::int64_t>(n);
        if (!self->server.echo_) return self->read();
        asio::async_write(self->socket, asio::buffer(self->data, n),
                          [self](const asio::error_code& e, std::size_t) {
                            if (!e) self->read();
                          });
      });
    }
    tcp::socket socket;
    raw_server_t& server;
    std::vector<char> data;
  };

  void accept() {
    auto conn = std::make_shared<conn_t>(*ios_[next_++ % ios_.size()], *this);
    acceptor_->async_accept(conn->socket, [this, conn](const asio::error_code& ec) {
      if (ec) return;
      tune(conn->socket);
      conn->read();
      accept();
    });
  }

  bool echo_;
  std::vector<std::unique_ptr<asio::io_context>> ios_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> works_;
  std::vector<std::thread> threads_;
  std::unique_ptr<tcp::acceptor> acceptor_;
  std::size_t next_ = 0;
  std::atomic<std::int64_t> bytes_{0};
};

// Blocking client: writes the request and reads the reply on the caller's
// thread.
class raw_blocking_t : public round_tripper_t {
 public:
  explicit raw_blocking_t(std::size_t bytes)
      : server_(server_io_threads, true), socket_(io_), request_(bytes, 'r'), reply_(bytes, '\0') {
    socket_.connect(loopback(server_.port()));
    tune(socket_);
  }
  void trip() override {
    asio::write(socket_, asio::buffer(request_));
    asio::read(socket_, asio::buffer(&reply_[0], reply_.size()));
  }

 private:
  raw_server_t server_;
  asio::io_context io_;
  tcp::socket socket_;
  std::string request_, reply_;
};

// A raw client whose I/O thread reads each reply and wakes the caller; the
// two shapes below differ in who writes the request.
class raw_reading_thread_t : public round_tripper_t {
 public:
  ~raw_reading_thread_t() override {
    io_.stop();
    thread_.join();
  }
  void trip() override {
    long before;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      before = replies_;
    }
    write_request();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return replies_ > before; });
  }

 protected:
  // non_blocking: the caller writes on the socket's descriptor itself.
  raw_reading_thread_t(std::size_t bytes, bool non_blocking)
      : server_(server_io_threads, true),
        io_(1),
        socket_(io_),
        work_(asio::make_work_guard(io_)),
        request_(bytes, 'r'),
        reply_(bytes, '\0') {
    socket_.connect(loopback(server_.port()));
    tune(socket_);
    if (non_blocking) socket_.non_blocking(true);
    read_reply();
    thread_ = std::thread([this] { io_.run(); });
  }

  virtual void write_request() = 0;

 private:
  void read_reply() {
    asio::async_read(socket_, asio::buffer(&reply_[0], reply_.size()),
                     [this](const asio::error_code& ec, std::size_t) {
                       if (ec) return;
                       {
                         std::lock_guard<std::mutex> lock(mutex_);
                         ++replies_;
                       }
                       changed_.notify_all();
                       read_reply();
                     });
  }

 protected:
  // In order of construction; the shapes write through io_, socket_ and
  // request_.
  raw_server_t server_;
  asio::io_context io_;
  tcp::socket socket_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::string request_;
  std::string reply_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  long replies_ = 0;
};

// The request is posted to the client I/O thread, which writes it.
class raw_io_thread_t : public raw_reading_thread_t {
 public:
  explicit raw_io_thread_t(std::size_t bytes) : raw_reading_thread_t(bytes, false) {}

 private:
  void write_request() override {
    asio::post(io_, [this] {
      asio::async_write(socket_, asio::buffer(request_), [](const asio::error_code&, std::size_t) {});
    });
  }
};

// The connector's shape without it: the caller writes the request on its own
// thread (a non-blocking send, as the connector's writer does).
class raw_caller_writes_t : public raw_reading_thread_t {
 public:
  explicit raw_caller_writes_t(std::size_t bytes) : raw_reading_thread_t(bytes, true) {}

 private:
  void write_request() override {
    // The socket object belongs to the I/O thread: the caller writes on its
    // descriptor. A small request never finds the socket full.
    const int fd = socket_.native_handle();
    std::size_t sent = 0;
    while (sent < request_.size()) {
      const ssize_t n =
          ::send(fd, request_.data() + sent, request_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) std::abort();
    }
  }
};

// N blocking clients, each writing one message per write, into the sink.
throughput_t raw_throughput(int connections, std::size_t message_bytes, double seconds) {
  raw_server_t server(server_io_threads, false);
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int c = 0; c < connections; ++c) {
    senders.emplace_back([&] {
      asio::io_context io;
      tcp::socket s(io);
      s.connect(loopback(server.port()));
      tune(s);
      const std::string message(message_bytes, 'n');
      while (!stop) asio::write(s, asio::buffer(message));
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::int64_t b0 = server.bytes();
  const auto t0 = clock_type::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const std::int64_t b1 = server.bytes();
  const double elapsed = seconds_since(t0);
  stop = true;
  for (auto& t : senders) t.join();
  throughput_t r;
  r.messages_per_s = static_cast<double>(b1 - b0) / static_cast<double>(message_bytes) / elapsed;
  r.mb_per_s = static_cast<double>(b1 - b0) / elapsed / 1e6;
  return r;
}

// ---------------------------------------------------------------------------
// The framework's endpoints.

std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, loopback(0));
  return acceptor.local_endpoint().port();
}

// A server_t on an ephemeral port. server_t takes a port number, so one is
// probed first; the rare race with another listener is retried.
template <typename Setup>
std::unique_ptr<tapir::pb::server_t> start_server(Setup setup, std::uint16_t& port) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto server = std::make_unique<tapir::pb::server_t>("bench server", no_log, no_debug);
    setup(*server);
    port = free_port();
    if (server->start(port, nullptr, nullptr, server_io_threads)) return server;
  }
  std::fprintf(stderr, "no loopback listener\n");
  std::exit(1);
}

void start_connector(tapir::pb::connector_t& connector, std::uint16_t port) {
  if (!connector.start("127.0.0.1", port, nullptr, [] {})) {
    std::fprintf(stderr, "connector did not connect\n");
    std::exit(1);
  }
}

// The server echoes the request as its reply; the connector's handler wakes
// the caller.
class framework_link_t : public round_tripper_t {
 public:
  explicit framework_link_t(std::size_t body_bytes) : request_(note_of(body_bytes)) {
    std::uint16_t port = 0;
    server_ = start_server(
        [](tapir::pb::server_t& s) {
          s.handler_table.reg_handler<failed>(
              [](const std::shared_ptr<failed>& m) -> message_ptr_t { return m; });
        },
        port);
    connector_.handler_table.reg_handler<failed>([this](const std::shared_ptr<failed>&) -> message_ptr_t {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++replies_;
      }
      changed_.notify_all();
      return nullptr;
    });
    start_connector(connector_, port);
  }
  ~framework_link_t() override {
    connector_.stop();
    server_->stop();
  }
  void trip() override {
    long before;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      before = replies_;
    }
    connector_.send(request_);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return replies_ > before; });
  }

 private:
  message_ptr_t request_;
  std::unique_ptr<tapir::pb::server_t> server_;
  tapir::pb::connector_t connector_{"bench connector", no_log, no_debug};
  std::mutex mutex_;
  std::condition_variable changed_;
  long replies_ = 0;
};

// The server endpoint alone: a blocking raw client sends whole frames to
// server_t and reads the echoed frame.
class raw_client_to_server_t : public round_tripper_t {
 public:
  explicit raw_client_to_server_t(std::size_t body_bytes) : socket_(io_) {
    std::uint16_t port = 0;
    server_ = start_server(
        [](tapir::pb::server_t& s) {
          s.handler_table.reg_handler<failed>(
              [](const std::shared_ptr<failed>& m) -> message_ptr_t { return m; });
        },
        port);
    socket_.connect(loopback(port));
    tune(socket_);
    tapir::pb::frame_writer_t writer;
    writer.write_message(*note_of(body_bytes));
    const network::frame_buffer_t frame = tapir::pb::finish_frame(writer);
    request_.assign(frame->begin(), frame->end());
    reply_.resize(request_.size());
  }
  ~raw_client_to_server_t() override { server_->stop(); }
  void trip() override {
    asio::write(socket_, asio::buffer(request_));
    asio::read(socket_, asio::buffer(&reply_[0], reply_.size()));
  }

 private:
  std::unique_ptr<tapir::pb::server_t> server_;
  asio::io_context io_;
  tcp::socket socket_;
  std::string request_, reply_;
};

// The client endpoint alone: connector_t against the raw echo server, which
// sends each frame back as it came.
class connector_to_raw_echo_t : public round_tripper_t {
 public:
  explicit connector_to_raw_echo_t(std::size_t body_bytes)
      : server_(server_io_threads, true), request_(note_of(body_bytes)) {
    connector_.handler_table.reg_handler<failed>([this](const std::shared_ptr<failed>&) -> message_ptr_t {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++replies_;
      }
      changed_.notify_all();
      return nullptr;
    });
    start_connector(connector_, server_.port());
  }
  ~connector_to_raw_echo_t() override { connector_.stop(); }
  void trip() override {
    long before;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      before = replies_;
    }
    connector_.send(request_);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return replies_ > before; });
  }

 private:
  raw_server_t server_;
  message_ptr_t request_;
  tapir::pb::connector_t connector_{"bench connector", no_log, no_debug};
  std::mutex mutex_;
  std::condition_variable changed_;
  long replies_ = 0;
};

// N connectors, each fed by its own thread, into one server that counts.
throughput_t framework_throughput(int connections, std::size_t body_bytes, double seconds) {
  std::atomic<std::int64_t> received{0};
  std::uint16_t port = 0;
  auto server = start_server(
      [&](tapir::pb::server_t& s) {
        s.handler_table.reg_handler<failed>([&](const std::shared_ptr<failed>&) -> message_ptr_t {
          received.fetch_add(1, std::memory_order_relaxed);
          return nullptr;
        });
      },
      port);
  const message_ptr_t note = note_of(body_bytes);
  const std::size_t frame_bytes = frame_size_of(*note);
  const std::int64_t window =
      std::max<std::int64_t>(16, window_bytes_per_connection / static_cast<std::int64_t>(frame_bytes)) *
      connections;

  std::vector<std::unique_ptr<tapir::pb::connector_t>> connectors;
  for (int c = 0; c < connections; ++c) {
    connectors.push_back(std::make_unique<tapir::pb::connector_t>("bench connector", no_log, no_debug));
    start_connector(*connectors.back(), port);
  }
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> sent{0};
  std::vector<std::thread> senders;
  for (auto& connector : connectors) {
    senders.emplace_back([&, c = connector.get()] {
      while (!stop) {
        if (sent.load(std::memory_order_relaxed) - received.load(std::memory_order_relaxed) > window) {
          // Sleep rather than spin: the server's threads need the cores.
          std::this_thread::sleep_for(std::chrono::microseconds(100));
          continue;
        }
        c->send(note);
        sent.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::int64_t n0 = received;
  const auto t0 = clock_type::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const std::int64_t n1 = received;
  const double elapsed = seconds_since(t0);
  stop = true;
  for (auto& t : senders) t.join();
  for (auto& c : connectors) c->stop();
  server->stop();
  throughput_t r;
  r.messages_per_s = static_cast<double>(n1 - n0) / elapsed;
  r.mb_per_s = r.messages_per_s * static_cast<double>(frame_bytes) / 1e6;
  return r;
}

// ---------------------------------------------------------------------------

latency_t median_of(const std::vector<latency_t>& rounds) {
  std::vector<double> p50, p99;
  for (const auto& l : rounds) {
    p50.push_back(l.p50_us);
    p99.push_back(l.p99_us);
  }
  return latency_t{median(p50), median(p99)};
}

throughput_t median_of(const std::vector<throughput_t>& rounds) {
  std::vector<double> m, b;
  for (const auto& t : rounds) {
    m.push_back(t.messages_per_s);
    b.push_back(t.mb_per_s);
  }
  return throughput_t{median(m), median(b)};
}

}  // namespace

int main(int argc, char** argv) {
  const int connections = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
  const double seconds = argc > 2 ? std::max(0.2, std::atof(argv[2])) : 1.0;
  // A third argument runs one part only: latency, small or large.
  const std::string only = argc > 3 ? argv[3] : "";
  auto runs = [&](const char* part) { return only.empty() || only == part; };

  const std::size_t small_body = 100;
  const std::size_t large_body = 64 * 1024;
  // The raw runs move exactly the frames' bytes, so both put the same load
  // on the wire.
  const std::size_t small_wire = frame_size_of(*note_of(small_body));
  const std::size_t large_wire = frame_size_of(*note_of(large_body));

  // Round-trip figures and, for an endpoint, the raw client of its shape.
  struct trips_t {
    const char* name;
    std::unique_ptr<round_tripper_t> tripper;
    // Index of the raw client it is compared with.
    std::size_t base;
    // Whether the aims hold it to its base.
    bool aimed;
    std::vector<latency_t> rounds;
    latency_t median;
  };
  std::vector<trips_t> trips;
  if (runs("latency")) {
    std::printf("Round trip of a %zu-byte request and its echo (%zu bytes on the wire each way), "
                "server with %d I/O threads; median of %d rounds of %d trips\n",
                small_body, small_wire, server_io_threads, latency_rounds, trips_per_round);
    std::printf("connector_t has the shape \"caller writes + I/O thread reads\": the caller "
                "writes, its I/O thread reads and wakes the caller\n");
    constexpr std::size_t blocking = 0, caller_writes = 2;
    trips.push_back({"raw asio, blocking client (baseline)",
                     std::make_unique<raw_blocking_t>(small_wire), blocking, false, {}, {}});
    trips.push_back({"raw asio, client I/O thread + wake-up",
                     std::make_unique<raw_io_thread_t>(small_wire), blocking, false, {}, {}});
    trips.push_back({"raw asio, caller writes + I/O thread reads",
                     std::make_unique<raw_caller_writes_t>(small_wire), blocking, false, {}, {}});
    // Each endpoint against raw asio shows where the time goes.
    trips.push_back({"raw blocking client <-> server_t",
                     std::make_unique<raw_client_to_server_t>(small_body), blocking, true, {}, {}});
    trips.push_back({"connector_t <-> raw asio echo",
                     std::make_unique<connector_to_raw_echo_t>(small_body), caller_writes, true, {},
                     {}});
    trips.push_back({"connector_t <-> server_t", std::make_unique<framework_link_t>(small_body),
                     caller_writes, true, {}, {}});
    for (int r = 0; r < latency_rounds; ++r) {
      for (auto& t : trips) t.rounds.push_back(t.tripper->round());
    }
    for (auto& t : trips) t.median = median_of(t.rounds);
    std::printf("  %-46s %9s %9s %9s %9s  %s\n", "", "p50 us", "p99 us", "p50/base", "p99/base",
                "base");
    for (const auto& t : trips) {
      const latency_t& base = trips[t.base].median;
      std::printf("  %-46s %9.1f %9.1f %9.2f %9.2f  %s\n", t.name, t.median.p50_us,
                  t.median.p99_us, t.median.p50_us / base.p50_us, t.median.p99_us / base.p99_us,
                  &t == &trips[t.base] ? "itself" : trips[t.base].name);
    }
  }

  if (runs("small") || runs("large")) {
    std::printf("\nOne-way throughput, %d connections into one server with %d I/O threads; "
                "median of %d rounds of %.1f s\n",
                connections, server_io_threads, throughput_rounds, seconds);
    std::printf("  %-46s %12s %9s %9s\n", "", "messages/s", "MB/s", "/raw");
  }
  auto measure = [&](std::size_t body, std::size_t wire, throughput_t& raw_t, throughput_t& ours_t) {
    std::vector<throughput_t> raw_rounds, our_rounds;
    for (int r = 0; r < throughput_rounds; ++r) {
      raw_rounds.push_back(raw_throughput(connections, wire, seconds));
      our_rounds.push_back(framework_throughput(connections, body, seconds));
    }
    raw_t = median_of(raw_rounds);
    ours_t = median_of(our_rounds);
  };
  auto trow = [](const std::string& name, const throughput_t& t, const throughput_t& base) {
    std::printf("  %-46s %12.0f %9.1f %9.2f\n", name.c_str(), t.messages_per_s, t.mb_per_s,
                t.messages_per_s / base.messages_per_s);
  };
  throughput_t raw_small, ours_small;
  if (runs("small")) {
    measure(small_body, small_wire, raw_small, ours_small);
    trow("raw asio, " + std::to_string(small_wire) + " B writes (baseline)", raw_small, raw_small);
    trow("connector_t -> server_t, " + std::to_string(small_body) + " B body", ours_small,
         raw_small);
  }
  if (runs("large")) {
    throughput_t raw_large, ours_large;
    measure(large_body, large_wire, raw_large, ours_large);
    trow("raw asio, " + std::to_string(large_wire) + " B writes (baseline)", raw_large, raw_large);
    trow("connector_t -> server_t, 64 KiB body", ours_large, raw_large);
  }

  std::printf("\n");
  if (runs("small")) {
    const double share = ours_small.messages_per_s / raw_small.messages_per_s;
    std::printf("aim: small-message throughput >= 90%% of raw: %.0f%% -> %s\n", share * 100,
                share >= 0.90 ? "met" : "MISSED");
  }
  for (const auto& t : trips) {
    if (!t.aimed) continue;
    const latency_t& base = trips[t.base].median;
    const double p50 = t.median.p50_us / base.p50_us;
    const double p99 = t.median.p99_us / base.p99_us;
    std::printf("aim: %s p50 round trip within 1.5x of %s: %.2fx -> %s\n", t.name,
                trips[t.base].name, p50, p50 <= 1.5 ? "met" : "MISSED");
    std::printf("aim: %s p99 round trip within 2x of %s: %.2fx -> %s\n", t.name,
                trips[t.base].name, p99, p99 <= 2.0 ? "met" : "MISSED");
  }
  return 0;
}
