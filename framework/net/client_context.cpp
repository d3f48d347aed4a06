#include "framework/net/client_context.h"

#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/net/fault_point.h"
#include "framework/net/frame_assembler.h"
#include "framework/net/write_batch.h"
#include "framework/net/write_failure.h"
#include "framework/net/write_queue.h"
#include "framework/util/crash_report.h"

namespace network {

namespace {

// Pause before the second reconnect try; it doubles with every failed try.
constexpr std::chrono::seconds first_retry_delay{1};
// The longest pause when no periodic frame gives one.
constexpr std::chrono::seconds default_retry_delay_max{30};

}  // namespace

struct client_context_t::impl {
  // The state of the link, kept by the I/O thread (by the caller of connect
  // until the I/O thread runs).
  enum class link_t {
    idle,     // before the first connect, or after it failed
    up,       // connected, reading
    down,     // lost; a reconnect try is under way or waits its turn
    stopped,
  };

  impl(error_callback_t error, frame_length_fn_t frame_length, std::uint32_t header)
      : error_fn(std::move(error)),
        frame_length_fn(std::move(frame_length)),
        io(1),
        socket(io),
        header_size(header),
        heartbeat_timer(io),
        retry_timer(io),
        connect_deadline(io),
        resolver(io),
        frames(header_size, frame_length_fn),
        queue(client_send_limit, write_queue_t::overflow_t::detach) {}

  bool on_io_thread() { return io.get_executor().running_in_this_thread(); }
  void send(frame_buffer_t frame);
  void read();
  void on_read(const std::error_code& ec, std::size_t bytes, std::uint64_t loop);
  // The writer's part: writes what the socket takes now; the rest, and a
  // failure, go to the I/O thread.
  void write_queued();
  void on_write_failed(const std::error_code& ec, std::uint64_t failed);
  // Inside a catch block of the writer of connection written: the link
  // cannot be written any more, so it is given up as after a failed write.
  // The read loop finds the connection shut down and loses it.
  void give_up(std::uint64_t written);
  void on_overflow(const write_queue_t::drop_t& dropped);
  // The connection is gone: report (unless report is false; the failure of
  // a writer that gave it up always), drop what waited for it,
  // on-disconnect, reconnect. Once per connection.
  void lost(const std::error_code& ec, bool report);
  // One reconnect try; never two at once.
  void start_try();
  void try_endpoints(std::uint64_t id, const std::vector<asio::ip::tcp::endpoint>& endpoints);
  void try_failed(const std::error_code& ec);
  // The next try after the current pause, which then doubles.
  void schedule_try();
  // The new connection's first steps: on-connected's frames, then the
  // waiting ones, then reading.
  void connected();
  void report_dropped(const write_queue_t::drop_t& dropped);
  void arm_timer();
  void close_all();

  error_callback_t error_fn;
  frame_length_fn_t frame_length_fn;
  asio::io_context io;
  asio::ip::tcp::socket socket;
  std::string host;
  std::uint16_t port = 0;
  std::uint32_t header_size;
  // Set under stop_mutex; on-connected runs under it, so none starts once
  // stop() has set it.
  std::atomic<bool> stopping{false};
  std::mutex stop_mutex;
  std::unique_ptr<std::thread> io_thread;
  asio::steady_timer heartbeat_timer;
  std::int64_t period = 0;
  frame_builder_t builder;
  connect_callback_t connected_fn;
  disconnect_callback_t disconnect_fn;
  frame_callback_t frame_fn;
  send_overflow_callback_t overflow_fn;
  frames_dropped_callback_t dropped_fn;

  // I/O thread only from here on.
  link_t link = link_t::idle;
  // Counts connections; completions of an earlier one end quietly.
  std::uint64_t connection = 0;
  // Reconnect tries: whether one is under way, and its number.
  bool trying = false;
  std::uint64_t attempt = 0;
  std::chrono::seconds retry_delay = first_retry_delay;
  // When the current connection came up: only one that stayed up for
  // link_proven_after resets the pause between tries.
  std::chrono::steady_clock::time_point connected_at;
  asio::steady_timer retry_timer;
  asio::steady_timer connect_deadline;
  std::chrono::nanoseconds connect_limit{0};
  asio::ip::tcp::resolver resolver;
  // Receives up to read_step_max bytes per read.
  std::unique_ptr<char[]> read_buffer;
  frame_assembler_t frames;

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

void client_context_t::set_loss_callbacks(send_overflow_callback_t on_overflow,
                                          frames_dropped_callback_t on_dropped) {
  impl_->overflow_fn = std::move(on_overflow);
  impl_->dropped_fn = std::move(on_dropped);
}

void client_context_t::start_timer(std::int64_t period_seconds, frame_builder_t builder) {
  impl_->period = period_seconds;
  impl_->builder = std::move(builder);
  impl_->arm_timer();
}

void client_context_t::impl::arm_timer() {
  heartbeat_timer.expires_after(std::chrono::seconds(period));
  // Any completion sends, a cancelled wait included, then waits again; a
  // link that is down gets nothing (it has a try of its own under way).
  heartbeat_timer.async_wait([this](const std::error_code&) {
    if (stopping) return;
    if (link == link_t::up && builder) {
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
  d.connect_limit = std::chrono::nanoseconds(time_limit * 100);

  // Shared with the two completions, which may outlive this call when the
  // limit passes: the deadline must not close a socket that has connected.
  struct attempt_t {
    explicit attempt_t(asio::io_context& io) : deadline(io) {}
    asio::steady_timer deadline;
    std::error_code result;
    bool done = false;
  };
  auto attempt = std::make_shared<attempt_t>(d.io);
  attempt->deadline.expires_after(d.connect_limit);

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

  d.read_buffer = std::make_unique<char[]>(read_step_max);
  // On this thread for the first connection; the I/O thread takes over after.
  d.connected();
  d.io_thread = std::make_unique<std::thread>([&d] {
    util::install_thread_signal_stack();
    auto work = asio::make_work_guard(d.io);
    asio::error_code ignored_run;
    d.io.run(ignored_run);
  });
  return true;
}

void client_context_t::impl::connected() {
  trying = false;
  connected_at = std::chrono::steady_clock::now();
  ++connection;
  frames.reset();
  asio::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  // What on-connected sends (the service's announcement) leaves before the
  // frames that waited for this connection.
  queue.prepare(socket.native_handle(), connection);
  {
    std::lock_guard<std::mutex> lock(stop_mutex);
    if (stopping) return;
    link = link_t::up;
    if (connected_fn) connected_fn();
  }
  if (queue.open()) write_queued();
  if (frame_fn) read();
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
  // A read of a connection given up ends quietly.
  if (loop != connection || link != link_t::up) return;
  if (ec) {
    lost(ec, true);
    return;
  }
  const auto result =
      frames.feed(read_buffer.get(), bytes, [this](const char* frame, std::uint32_t length) {
        frame_fn(frame, length);
        return true;
      });
  if (result == frame_assembler_t::feed_result::refused) {
    // Cut off without a word of its own, as a server session does.
    lost(std::error_code(), false);
    return;
  }
  read();
}

void client_context_t::send(frame_buffer_t frame) {
  if (frame) impl_->send(std::move(frame));
}

void client_context_t::impl::send(frame_buffer_t frame) {
  write_queue_t::drop_t dropped;
  std::uint64_t written = 0;
  switch (queue.push(std::move(frame), dropped, &written)) {
    case write_queue_t::push_result::write_now:
      // Inside a write batch the write waits for the batch's end, with
      // whatever else was sent until then. The context outlives its
      // senders' scopes.
      if (write_batch_t::open()) {
        try {
          write_batch_t::defer([this] { write_queued(); });
        } catch (...) {
          give_up(written);
          throw;
        }
      } else {
        write_queued();
      }
      return;
    case write_queue_t::push_result::overflow:
      on_overflow(dropped);
      return;
    case write_queue_t::push_result::queued:
    case write_queue_t::push_result::dropped:
      return;
  }
}

void client_context_t::impl::on_overflow(const write_queue_t::drop_t& dropped) {
  if (dropped.connection == 0) {
    // The link was down already: only the waiting frames go.
    report_dropped(dropped);
    return;
  }
  // The queue writes nothing more to that connection; the I/O thread gives
  // it up, unless it already has.
  if (overflow_fn) overflow_fn(dropped.bytes);
  asio::post(io, [this, lost_connection = dropped.connection] {
    if (lost_connection == connection) lost(std::error_code(), false);
  });
}

void client_context_t::impl::write_queued() {
  std::error_code ec;
  std::uint64_t written = 0;
  switch (queue.flush(ec, &written)) {
    case write_queue_t::flush_result::done:
      return;
    case write_queue_t::flush_result::blocked:
      // Handing the rest over allocates; when that fails nobody would write
      // the rest.
      try {
        fault_point(fault_point_t::hand_over);
        // Only the I/O thread may wait on the socket: there the wait is
        // queued before its reactor looks at the socket again.
        if (on_io_thread()) {
          socket.async_wait(asio::socket_base::wait_write,
                            [this](const std::error_code&) { write_queued(); });
        } else {
          asio::post(io, [this] { write_queued(); });
        }
      } catch (...) {
        give_up(written);
        throw;
      }
      return;
    case write_queue_t::flush_result::failed:
      // Always by way of the I/O thread's queue: a run of failed writes
      // never recurses.
      try {
        asio::post(io, [this, ec, written] { on_write_failed(ec, written); });
      } catch (...) {
        // The read loop loses the link instead, with this write's error.
        queue.give_up(ec, written);
        throw;
      }
      return;
  }
}

void client_context_t::impl::give_up(std::uint64_t written) {
  queue.give_up(current_write_failure(), written);
}

void client_context_t::impl::on_write_failed(const std::error_code& ec, std::uint64_t failed) {
  // Still the writer: nobody else writes while the connection is given up.
  // A failure of a connection already given up adds nothing.
  if (failed == connection) lost(ec, true);
  write_queued();
}

void client_context_t::impl::lost(const std::error_code& ec, bool report) {
  if (link != link_t::up) return;
  link = link_t::down;
  // No write uses the socket once this returns: it can be closed.
  const write_queue_t::drop_t dropped = queue.detach();
  asio::error_code ignored;
  socket.close(ignored);
  // A writer that gave the connection up shut it down, which ended the read
  // loop: its failure is the one reported.
  if (dropped.failure) {
    error_fn(dropped.failure);
  } else if (report) {
    error_fn(ec);
  }
  report_dropped(dropped);
  if (stopping) return;
  if (!disconnect_fn || !disconnect_fn()) return;
  // A peer that takes the connection and drops it at once (one starting up,
  // full, or a proxy with nothing behind it) must not be reconnected in a
  // tight loop: only a link that proved itself is tried again at once.
  if (std::chrono::steady_clock::now() - connected_at >= link_proven_after) {
    retry_delay = first_retry_delay;
    start_try();
  } else {
    schedule_try();
  }
}

void client_context_t::impl::start_try() {
  if (stopping || trying || link != link_t::down) return;
  trying = true;
  const std::uint64_t id = ++attempt;
  asio::error_code parse_error;
  const asio::ip::address address = asio::ip::make_address(host, parse_error);
  if (!parse_error) {
    // A literal address resolves to itself: no lookup needed.
    try_endpoints(id, {asio::ip::tcp::endpoint(address, port)});
    return;
  }
  resolver.async_resolve(
      host, std::to_string(port),
      [this, id](const std::error_code& ec, const asio::ip::tcp::resolver::results_type& results) {
        if (id != attempt || stopping) return;
        if (ec) {
          try_failed(ec);
          return;
        }
        try_endpoints(id, std::vector<asio::ip::tcp::endpoint>(results.begin(), results.end()));
      });
}

void client_context_t::impl::try_endpoints(std::uint64_t id,
                                           const std::vector<asio::ip::tcp::endpoint>& endpoints) {
  // A host that does not answer costs at most the first connect's limit.
  connect_deadline.expires_after(connect_limit);
  connect_deadline.async_wait([this, id](const std::error_code& ec) {
    if (ec || id != attempt || !trying) return;
    asio::error_code ignored;
    socket.close(ignored);
  });
  asio::async_connect(socket, endpoints,
                      [this, id](std::error_code ec, const asio::ip::tcp::endpoint&) {
                        if (id != attempt || stopping) return;
                        connect_deadline.cancel();
                        // The deadline may have closed the socket just after
                        // the connect succeeded.
                        if (!ec && !socket.is_open()) ec = asio::error::operation_aborted;
                        if (ec) {
                          try_failed(ec);
                          return;
                        }
                        connected();
                      });
}

void client_context_t::impl::try_failed(const std::error_code& ec) {
  trying = false;
  asio::error_code ignored;
  socket.close(ignored);
  error_fn(ec);
  // No queue is kept across a failed try.
  report_dropped(queue.drop_waiting());
  if (stopping) return;
  schedule_try();
}

void client_context_t::impl::schedule_try() {
  retry_timer.expires_after(retry_delay);
  retry_timer.async_wait([this](const std::error_code& wait_error) {
    if (!wait_error) start_try();
  });
  const std::chrono::seconds most =
      period > 0 ? std::chrono::seconds(period) : default_retry_delay_max;
  retry_delay = std::min(retry_delay * 2, std::max(most, first_retry_delay));
}

void client_context_t::impl::report_dropped(const write_queue_t::drop_t& dropped) {
  if (dropped.frames > 0 && dropped_fn) dropped_fn(dropped.frames);
}

void client_context_t::impl::close_all() {
  link = link_t::stopped;
  disconnect_fn = [] { return false; };
  heartbeat_timer.cancel();
  retry_timer.cancel();
  connect_deadline.cancel();
  resolver.cancel();
  queue.close();
  asio::error_code ignored;
  socket.close(ignored);
  io.stop();
}

void client_context_t::stop() {
  impl& d = *impl_;
  {
    // Waits for an on-connected call under way; none starts after this.
    std::lock_guard<std::mutex> lock(d.stop_mutex);
    d.stopping = true;
  }
  d.queue.close();
  if (d.io_thread && d.io_thread->joinable()) {
    // The socket and the timers belong to the I/O thread: close them there.
    asio::post(d.io, [&d] { d.close_all(); });
    if (d.io_thread->get_id() != std::this_thread::get_id()) d.io_thread->join();
  } else if (!d.io_thread) {
    d.close_all();
  }
}

}  // namespace network
