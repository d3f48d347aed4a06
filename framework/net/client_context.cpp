#include "framework/net/client_context.h"

#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "framework/net/frame_assembler.h"
#include "framework/net/write_batch.h"
#include "framework/net/write_queue.h"
#include "framework/util/crash_report.h"

namespace network {

struct client_context_t::impl {
  impl(error_callback_t error, frame_length_fn_t frame_length, std::uint32_t header)
      : error_fn(std::move(error)),
        frame_length_fn(std::move(frame_length)),
        io(1),
        socket(io),
        header_size(header),
        heartbeat_timer(io),
        frames(header_size, frame_length_fn) {}

  bool on_io_thread() { return io.get_executor().running_in_this_thread(); }
  void send(frame_buffer_t frame);
  void read();
  void on_read(const std::error_code& ec, std::size_t bytes, std::uint64_t loop);
  // The writer's part: writes what the socket takes now; the rest, and a
  // failure, go to the I/O thread.
  void write_queued();
  void on_write_failed(const std::error_code& ec);
  void reconnect();
  // Closes the socket once no write uses it; later writes fail.
  void close_socket();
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

  // Counts connections; a read of a replaced connection ends quietly.
  std::uint64_t connection = 0;
  // Receives up to read_step_max bytes per read (I/O thread only).
  std::unique_ptr<char[]> read_buffer;
  frame_assembler_t frames;

  // Frames wait here until the first connect succeeds.
  write_queue_t queue;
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
      if (auto frame = builder()) send(std::move(frame));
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

  d.connection = 1;
  asio::error_code ignored;
  d.socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  d.read_buffer = std::make_unique<char[]>(read_step_max);
  // Frames sent before the connect go out first, from here (the rest from
  // the I/O thread once it runs); later sends write at once.
  if (d.queue.attach(d.socket.native_handle())) d.write_queued();
  if (d.connected_fn) d.connected_fn();
  if (d.frame_fn) d.read();
  d.io_thread = std::make_unique<std::thread>([&d] {
    util::install_thread_signal_stack();
    auto work = asio::make_work_guard(d.io);
    asio::error_code ignored_run;
    d.io.run(ignored_run);
  });
  return true;
}

void client_context_t::impl::read() {
  const std::uint64_t loop = connection;
  socket.async_read_some(asio::buffer(read_buffer.get(), read_step_max),
                         [this, loop](const std::error_code& ec, std::size_t bytes) {
                           on_read(ec, bytes, loop);
                         });
}

void client_context_t::impl::on_read(const std::error_code& ec, std::size_t bytes,
                                     std::uint64_t loop) {
  if (ec) {
    // The loop ends; the next failed write finds out and reconnects.
    error_fn(ec);
    return;
  }
  if (loop != connection) return;
  const auto result =
      frames.feed(read_buffer.get(), bytes, [this](const char* frame, std::uint32_t length) {
        frame_fn(frame, length);
        return true;
      });
  if (result == frame_assembler_t::feed_result::refused) {
    close_socket();
    return;
  }
  read();
}

void client_context_t::send(frame_buffer_t frame) {
  if (frame) impl_->send(std::move(frame));
}

void client_context_t::impl::send(frame_buffer_t frame) {
  if (queue.push(std::move(frame)) != write_queue_t::push_result::write_now) return;
  // Inside a write batch the write waits for the batch's end, with whatever
  // else was sent until then. The context outlives its senders' scopes.
  if (write_batch_t::open()) {
    write_batch_t::defer([this] { write_queued(); });
  } else {
    write_queued();
  }
}

void client_context_t::impl::write_queued() {
  std::error_code ec;
  switch (queue.flush(ec)) {
    case write_queue_t::flush_result::done:
      return;
    case write_queue_t::flush_result::blocked:
      // Only the I/O thread may wait on the socket: there the wait is queued
      // before its reactor looks at the socket again.
      if (on_io_thread()) {
        socket.async_wait(asio::socket_base::wait_write,
                          [this](const std::error_code&) { write_queued(); });
      } else {
        asio::post(io, [this] { write_queued(); });
      }
      return;
    case write_queue_t::flush_result::failed:
      // Always by way of the I/O thread's queue: a run of failed writes
      // (the main server gone while frames keep coming) never recurses.
      asio::post(io, [this, ec] { on_write_failed(ec); });
      return;
  }
}

void client_context_t::impl::on_write_failed(const std::error_code& ec) {
  // Still the writer: nobody else writes while the connection is replaced.
  error_fn(ec);
  if (disconnect_fn && disconnect_fn()) reconnect();
  write_queued();
}

void client_context_t::impl::reconnect() {
  try {
    queue.set_fd(-1);
    if (socket.is_open()) socket.close();
    asio::ip::tcp::resolver resolver(io);
    auto endpoints = resolver.resolve(host, std::to_string(port));
    asio::connect(socket, endpoints);
    ++connection;
    frames.reset();
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    queue.set_fd(socket.native_handle());
    if (connected_fn) connected_fn();
    read();
  } catch (const std::system_error& e) {
    error_fn(e.code());
  }
}

void client_context_t::impl::close_socket() {
  queue.set_fd(-1);
  asio::error_code ignored;
  socket.close(ignored);
}

void client_context_t::impl::close_all() {
  disconnect_fn = [] { return false; };
  heartbeat_timer.cancel();
  queue.close();
  close_socket();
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
