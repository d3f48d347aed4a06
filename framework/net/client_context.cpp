#include "framework/net/client_context.h"

#include <asio/completion_condition.hpp>
#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "framework/net/write_queue.h"

namespace network {

struct client_context_t::impl {
  impl(error_callback_t error, frame_length_fn_t frame_length, std::uint32_t header)
      : error_fn(std::move(error)),
        frame_length_fn(std::move(frame_length)),
        io(1),
        socket(io),
        header_size(header),
        heartbeat_timer(io) {}

  // Completion condition of a read of exactly n bytes that belongs to the
  // connection numbered loop: a reconnect reuses the socket, so a read of the
  // replaced connection whose next step is still queued must stop there
  // instead of taking the new connection's bytes.
  auto exactly(std::size_t n, std::uint64_t loop) {
    return [this, n, loop](const std::error_code& ec, std::size_t done) -> std::size_t {
      if (loop != connection) return 0;
      return asio::transfer_exactly(n)(ec, done);
    };
  }

  void read();
  void on_header(const std::error_code& ec, std::size_t bytes, const frame_buffer_t& buffer,
                 std::uint64_t loop);
  void on_body(const std::error_code& ec, const frame_buffer_t& buffer, std::uint64_t loop);
  void write_next();
  void on_write(const std::error_code& ec);
  void reconnect();
  void arm_timer();
  void close_all();

  error_callback_t error_fn;
  frame_length_fn_t frame_length_fn;
  asio::io_context io;
  asio::ip::tcp::socket socket;
  std::string host;
  std::uint16_t port = 0;
  std::uint32_t header_size;
  std::atomic<bool> stopping{false};
  std::unique_ptr<std::thread> io_thread;
  asio::steady_timer heartbeat_timer;
  std::int64_t period = 0;
  frame_builder_t builder;
  connect_callback_t connected_fn;
  disconnect_callback_t disconnect_fn;
  frame_callback_t frame_fn;

  // Set once the first connect has succeeded; until then queued frames wait.
  bool connected = false;
  // Counts connections; a read loop of a replaced connection stops quietly.
  std::uint64_t connection = 0;

  write_queue_t queue;
  // The write in flight (I/O thread only).
  std::vector<frame_buffer_t> batch;
  std::vector<asio::const_buffer> gather;
};

client_context_t::client_context_t(error_callback_t error_fn, header_size_fn_t header_size_fn,
                                   frame_length_fn_t frame_length_fn)
    : impl_(std::make_unique<impl>(std::move(error_fn), std::move(frame_length_fn),
                                   header_size_fn())) {}

client_context_t::~client_context_t() {
  // A joinable thread would end the process, and its handlers use impl_.
  if (impl_->io_thread && impl_->io_thread->joinable()) stop();
}

void client_context_t::set_callbacks(connect_callback_t on_connected,
                                     disconnect_callback_t on_disconnect) {
  impl_->connected_fn = std::move(on_connected);
  impl_->disconnect_fn = std::move(on_disconnect);
}

void client_context_t::start_timer(std::int64_t period_seconds, frame_builder_t builder) {
  impl_->period = period_seconds;
  impl_->builder = std::move(builder);
  impl_->arm_timer();
}

void client_context_t::impl::arm_timer() {
  heartbeat_timer.expires_after(std::chrono::seconds(period));
  // Any completion sends, a cancelled wait included, then waits again.
  heartbeat_timer.async_wait([this](const std::error_code&) {
    if (builder) {
      if (auto frame = builder()) {
        if (queue.push(std::move(frame))) asio::post(io, [this] { write_next(); });
      }
    }
    arm_timer();
  });
}

bool client_context_t::connect(const std::string& host, std::uint16_t port,
                               frame_callback_t on_frame, std::int64_t time_limit) {
  impl& d = *impl_;
  d.host = host;
  d.port = port;
  d.frame_fn = std::move(on_frame);

  // Shared with the two completions, which may outlive this call when the
  // limit passes: the deadline must not close a socket that has connected.
  struct attempt_t {
    explicit attempt_t(asio::io_context& io) : deadline(io) {}
    asio::steady_timer deadline;
    std::error_code result;
    bool done = false;
  };
  auto attempt = std::make_shared<attempt_t>(d.io);
  attempt->deadline.expires_after(std::chrono::nanoseconds(time_limit * 100));

  // Only a literal address; anything else means the unspecified address.
  asio::error_code parse_error;
  asio::ip::address address = asio::ip::make_address(host, parse_error);
  if (parse_error) address = asio::ip::address_v4();

  d.socket.async_connect(asio::ip::tcp::endpoint(address, port),
                         [attempt](const std::error_code& ec) {
                           attempt->result = ec;
                           attempt->done = true;
                           attempt->deadline.cancel();
                         });
  attempt->deadline.async_wait([&d, attempt](const std::error_code& ec) {
    if (!ec && !attempt->done) {
      asio::error_code ignored;
      d.socket.close(ignored);
    }
  });
  while (!attempt->done) {
    if (d.io.run_one() == 0) {
      attempt->result = asio::error::operation_aborted;
      break;
    }
  }
  const std::error_code result = attempt->result;
  // run_one leaves the io_context stopped when it ran out of work.
  if (d.io.stopped()) d.io.restart();

  if (result || !d.socket.is_open()) {
    d.queue.close();
    d.error_fn(result);
    return false;
  }

  d.connected = true;
  d.connection = 1;
  asio::error_code ignored;
  d.socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  if (d.connected_fn) d.connected_fn();
  if (d.frame_fn) d.read();
  if (d.queue.resume()) asio::post(d.io, [&d] { d.write_next(); });
  d.io_thread = std::make_unique<std::thread>([&d] {
    auto work = asio::make_work_guard(d.io);
    asio::error_code ignored_run;
    d.io.run(ignored_run);
  });
  return true;
}

void client_context_t::impl::read() {
  auto buffer = std::make_shared<buffer_t>(header_size);
  const std::uint64_t loop = connection;
  asio::async_read(socket, asio::buffer(buffer->data(), header_size), exactly(header_size, loop),
                   [this, buffer, loop](const std::error_code& ec, std::size_t bytes) {
                     on_header(ec, bytes, buffer, loop);
                   });
}

void client_context_t::impl::on_header(const std::error_code& ec, std::size_t bytes,
                                       const frame_buffer_t& buffer, std::uint64_t loop) {
  if (ec) {
    // The loop ends; the next failed write finds out and reconnects.
    error_fn(ec);
    return;
  }
  if (loop != connection) return;
  const std::uint32_t length = frame_length_fn(buffer->data());
  if (length == 0 || length < header_size || length >= frame_length_limit) {
    asio::error_code ignored;
    socket.close(ignored);
    return;
  }
  if (buffer->size() < length) buffer->resize(length);
  if (length == bytes) {
    frame_fn(buffer);
    read();
    return;
  }
  asio::async_read(socket, asio::buffer(buffer->data() + header_size, length - header_size),
                   exactly(length - header_size, loop), [this, buffer, loop](const std::error_code& e, std::size_t) {
                     on_body(e, buffer, loop);
                   });
}

void client_context_t::impl::on_body(const std::error_code& ec, const frame_buffer_t& buffer,
                                     std::uint64_t loop) {
  if (ec) {
    error_fn(ec);
    return;
  }
  if (loop != connection) return;
  frame_fn(buffer);
  read();
}

void client_context_t::send(frame_buffer_t frame) {
  if (!frame) return;
  impl* d = impl_.get();
  if (d->queue.push(std::move(frame))) asio::post(d->io, [d] { d->write_next(); });
}

void client_context_t::impl::write_next() {
  if (!connected) {
    // Held until the first connect succeeds.
    queue.idle();
    return;
  }
  batch.clear();
  if (!queue.take(batch)) return;
  gather.clear();
  for (const auto& f : batch) gather.emplace_back(f->data(), f->size());
  asio::async_write(socket, gather,
                    [this](const std::error_code& ec, std::size_t) { on_write(ec); });
}

void client_context_t::impl::on_write(const std::error_code& ec) {
  batch.clear();
  if (ec) {
    error_fn(ec);
    if (disconnect_fn && disconnect_fn()) reconnect();
  }
  write_next();
}

void client_context_t::impl::reconnect() {
  try {
    if (socket.is_open()) socket.close();
    asio::ip::tcp::resolver resolver(io);
    auto endpoints = resolver.resolve(host, std::to_string(port));
    asio::connect(socket, endpoints);
    ++connection;
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    if (connected_fn) connected_fn();
    read();
  } catch (const std::system_error& e) {
    error_fn(e.code());
  }
}

void client_context_t::impl::close_all() {
  disconnect_fn = [] { return false; };
  heartbeat_timer.cancel();
  asio::error_code ignored;
  socket.close(ignored);
  io.stop();
}

void client_context_t::stop() {
  impl& d = *impl_;
  d.stopping = true;
  d.queue.close();
  if (d.io_thread && d.io_thread->joinable()) {
    // The socket and the timer belong to the I/O thread: close them there.
    asio::post(d.io, [&d] { d.close_all(); });
    if (d.io_thread->get_id() != std::this_thread::get_id()) d.io_thread->join();
  } else if (!d.io_thread) {
    d.close_all();
  }
}

}  // namespace network
