#include "framework/net/session.h"

#include <sys/socket.h>

#include <asio/post.hpp>
#include <cerrno>
#include <memory>

#include "framework/net/fault_point.h"
#include "framework/net/server_context.h"
#include "framework/net/session_impl.h"
#include "framework/net/write_batch.h"
#include "framework/net/write_failure.h"

namespace network {

namespace {

// How long a graceful close may keep unsent data (SO_LINGER).
constexpr int linger_seconds = 30;

// Frames handed over before the writes they caused are started, so that a
// long batch does not keep its targets idle until its end.
constexpr std::size_t batch_frames_max = 1024;

// Full reads in a row before the other sessions of the thread get a turn.
constexpr int reads_per_turn = 16;

// Every session of an I/O thread reads into the thread's one buffer, and
// whole frames are handed over from there: an idle session holds no read
// buffer of its own.
char* thread_read_buffer() {
  thread_local const std::unique_ptr<char[]> buffer(new char[read_step_max]);
  return buffer.get();
}

}  // namespace

session_t::impl::impl(server_context_t& server, asio::io_context& io_context)
    : error_fn(server.error_fn),
      frame_fn(server.frame_fn),
      closed_fn(server.closed_fn),
      overflow_fn(server.overflow_fn),
      io(io_context),
      socket(io_context),
      frames(server.header_size_fn(), server.frame_length_fn) {}

session_t::session_t(server_context_t& server, asio::io_context& io)
    : impl_(std::make_unique<impl>(server, io)) {}

session_t::~session_t() = default;

void session_t::setup() {
  auto& s = impl_->socket;
  asio::error_code ec;
  s.set_option(asio::socket_base::linger(true, linger_seconds), ec);
  s.set_option(asio::ip::tcp::no_delay(true), ec);
  s.set_option(asio::socket_base::keep_alive(true), ec);
  // Reads and writes never block: a write that the socket does not take
  // whole leaves the rest for later, and the I/O thread reads until the
  // socket has nothing more.
  s.non_blocking(true, ec);
  auto remote = s.remote_endpoint(ec);
  remote_address = ec ? asio::ip::address_v4().to_string() : remote.address().to_string();
  auto local = s.local_endpoint(ec);
  local_address = ec ? asio::ip::address_v4().to_string() : local.address().to_string();
  if (ec) impl_->error_fn(ec);
  impl_->queue.attach(s.native_handle());
}

void session_t::read() {
  // The loop runs on the session's own thread from its first read on.
  auto self = shared_from_this();
  asio::post(impl_->io, [self] { self->read_some(); });
}

void session_t::read_some() {
  auto self = shared_from_this();
  impl_->socket.async_read_some(
      asio::buffer(impl_->first_bytes),
      [self](const std::error_code& ec, std::size_t bytes) { self->on_read(ec, bytes); });
}

void session_t::on_read(const std::error_code& ec, std::size_t bytes) {
  impl& d = *impl_;
  if (d.closed) return;
  if (ec) {
    // A read error is reported only when part of a frame had arrived: some
    // of a header, or some of a body after its header. Nothing at all means
    // the peer closed between two frames (or right after a header).
    close(d.frames.partial() ? ec : std::error_code());
    return;
  }
  if (!deliver(d.first_bytes.data(), bytes)) return;
  // A read that filled the small buffer leaves more in the socket.
  if (bytes == d.first_bytes.size() && !read_rest()) return;
  read_some();
}

bool session_t::read_rest() {
  impl& d = *impl_;
  if (d.closed) return false;
  char* buffer = thread_read_buffer();
  const int fd = d.socket.native_handle();
  for (int turn = 0; turn < reads_per_turn; ++turn) {
    const ssize_t n = ::recv(fd, buffer, read_step_max, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      on_read(std::error_code(errno, std::system_category()), 0);
      return false;
    }
    if (n == 0) {
      on_read(asio::error::eof, 0);
      return false;
    }
    if (!deliver(buffer, static_cast<std::size_t>(n))) return false;
    // A short read emptied the socket.
    if (static_cast<std::size_t>(n) < read_step_max) return true;
  }
  // The other sessions of this thread get their turn before this one reads on.
  auto self = shared_from_this();
  asio::post(d.io, [self] {
    if (self->read_rest()) self->read_some();
  });
  return false;
}

bool session_t::deliver(const char* data, std::size_t size) {
  impl& d = *impl_;
  frame_assembler_t::feed_result result;
  {
    // Sends made by the handlers of these frames, to any connection, are
    // written after them (or after every batch_frames_max of them): a burst
    // fanned out to many sessions costs one write per target rather than one
    // per frame and target, and no other thread has to be woken for it.
    write_batch_t batch;
    std::size_t batched = 0;
    auto self = shared_from_this();
    result = d.frames.feed(data, size, [&](const char* frame, std::uint32_t length) {
      d.frame_fn(self, frame, length);
      if (++batched == batch_frames_max) {
        batched = 0;
        batch.flush();
      }
      // A stopped server runs no further handler: frames already here wait,
      // as they would have waited in the socket.
      return !d.closed && !d.io.stopped();
    });
  }
  if (result == frame_assembler_t::feed_result::refused) {
    close();
    return false;
  }
  return result == frame_assembler_t::feed_result::more;
}

void session_t::close(const std::error_code& read_error) {
  impl& d = *impl_;
  if (d.closed) return;
  d.closed = true;
  // Returns once no other thread writes to the socket any more. A writer
  // that gave the connection up has shut it down, which ended the read loop:
  // its failure is the one reported.
  const std::error_code failure = d.queue.close();
  if (failure) {
    d.error_fn(failure);
  } else if (read_error) {
    d.error_fn(read_error);
  }
  auto& s = d.socket;
  asio::error_code ignored;
  s.shutdown(asio::socket_base::shutdown_both, ignored);
  // A lingering close would block this I/O thread (and every session on it)
  // until the peer takes the unsent data; let the system finish in the
  // background instead.
  s.set_option(asio::socket_base::linger(false, 0), ignored);
  s.close(ignored);
  if (d.closed_fn) d.closed_fn(shared_from_this());
}

void session_t::send(frame_buffer_t frame) {
  if (!frame) return;
  impl& d = *impl_;
  std::size_t queued = 0;
  switch (d.queue.push(std::move(frame), &queued)) {
    case write_queue_t::push_result::write_now:
      if (write_batch_t::open()) {
        try {
          write_batch_t::defer([self = shared_from_this()] { self->write_queued(); });
        } catch (...) {
          // This thread is the writer and will not write: nothing else would.
          d.queue.give_up(current_write_failure());
          throw;
        }
      } else {
        write_queued();
      }
      return;
    case write_queue_t::push_result::overflow: {
      // The queue refuses everything from now on; the session ends on its
      // own thread like any other closed session.
      auto self = shared_from_this();
      if (d.overflow_fn) d.overflow_fn(self, queued);
      asio::post(d.io, [self] { self->close(); });
      return;
    }
    case write_queue_t::push_result::queued:
    case write_queue_t::push_result::dropped:
      return;
  }
}

line_limiter_t& session_t::bad_frame_lines() { return impl_->bad_frame_lines; }

void session_t::write_queued() {
  impl& d = *impl_;
  std::error_code ec;
  switch (d.queue.flush(ec)) {
    case write_queue_t::flush_result::done:
      return;
    case write_queue_t::flush_result::failed: {
      // Nothing more is written to it. The session ends on its own thread,
      // like after a read error, and never here: the sender may be a handler
      // holding locks that on-session-closed takes. The failure is reported
      // also when the read side closed first (it says nothing about a peer
      // that reset between two frames): each session reports it at most
      // once, since the queue stays closed from now on.
      auto self = shared_from_this();
      try {
        asio::post(d.io, [self, ec] {
          self->impl_->error_fn(ec);
          self->close();
        });
      } catch (...) {
        // The reader ends it instead, with this write's error.
        d.queue.give_up(ec);
        throw;
      }
      d.queue.close();
      return;
    }
    case write_queue_t::flush_result::blocked: {
      auto self = shared_from_this();
      // Handing the rest over allocates. When that fails the session is
      // given up as after a failed write: nobody would write the rest.
      try {
        fault_point(fault_point_t::hand_over);
        // The socket's own thread waits until it takes more: only there can
        // the wait be queued before its reactor looks at the socket again.
        if (d.io.get_executor().running_in_this_thread()) {
          d.socket.async_wait(asio::socket_base::wait_write,
                              [self](const std::error_code&) { self->write_queued(); });
        } else {
          asio::post(d.io, [self] { self->write_queued(); });
        }
      } catch (...) {
        d.queue.give_up(current_write_failure());
        throw;
      }
      return;
    }
  }
}

}  // namespace network
