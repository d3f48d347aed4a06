#include "framework/net/session.h"

#include <asio/post.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>

#include "framework/net/server_context.h"
#include "framework/net/session_impl.h"

namespace network {

namespace {

// How long a graceful close may keep unsent data (SO_LINGER).
constexpr int linger_seconds = 30;

// Most bytes one socket read may move.
constexpr std::size_t read_step_max = 65536;

// Frames handed over before the writes they caused are started, so that a
// long batch does not keep its targets idle until its end.
constexpr std::size_t batch_frames_max = 64;

}  // namespace

// Sends made on an I/O thread while it hands over the frames of one read are
// queued, and each target's write starts once after those frames (or every
// batch_frames_max of them), so a burst fanned out to many sessions costs one
// write per target rather than one per frame and target. Sends from any
// other thread start at once.
struct session_t::write_batch_t {
  asio::io_context* io = nullptr;  // of the session whose frames are handed over
  std::vector<std::shared_ptr<session_t>> targets;

  static thread_local write_batch_t* current;

  explicit write_batch_t(asio::io_context& io_context) : io(&io_context) { current = this; }
  // Also on the way out of a throwing callback: no target is left waiting.
  ~write_batch_t() {
    current = nullptr;
    start_writes();
  }

  void start_writes() {
    // One hand-over per other I/O thread, since waking a thread costs more
    // than the writes it then starts; targets on this thread start here.
    std::stable_sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) {
      return std::less<asio::io_context*>()(&a->impl_->io, &b->impl_->io);
    });
    auto first = targets.begin();
    while (first != targets.end()) {
      asio::io_context& target_io = (*first)->impl_->io;
      auto last = std::find_if(first, targets.end(),
                               [&](const auto& s) { return &s->impl_->io != &target_io; });
      if (&target_io == io) {
        for (auto it = first; it != last; ++it) (*it)->write_next();
      } else {
        std::vector<std::shared_ptr<session_t>> group(std::make_move_iterator(first),
                                                      std::make_move_iterator(last));
        asio::post(target_io, [group = std::move(group)] {
          for (const auto& s : group) s->write_next();
        });
      }
      first = last;
    }
    targets.clear();
  }
  write_batch_t(const write_batch_t&) = delete;
  write_batch_t& operator=(const write_batch_t&) = delete;
};

thread_local session_t::write_batch_t* session_t::write_batch_t::current = nullptr;

session_t::impl::impl(server_context_t& server, asio::io_context& io_context)
    : error_fn(server.error_fn),
      frame_length_fn(server.frame_length_fn),
      frame_fn(server.frame_fn),
      closed_fn(server.closed_fn),
      io(io_context),
      socket(io_context),
      header_size(server.header_size_fn()),
      buffer(std::make_shared<buffer_t>(header_size)) {}

session_t::session_t(server_context_t& server, asio::io_context& io)
    : impl_(std::make_unique<impl>(server, io)) {}

session_t::~session_t() = default;

void session_t::setup() {
  auto& s = impl_->socket;
  asio::error_code ec;
  s.set_option(asio::socket_base::linger(true, linger_seconds), ec);
  s.set_option(asio::ip::tcp::no_delay(true), ec);
  s.set_option(asio::socket_base::keep_alive(true), ec);
  // Our own operations are asynchronous anyway; setting the mode here, before
  // anyone else can see the session, means no later operation changes the
  // socket's state from whichever thread starts it.
  s.non_blocking(true, ec);
  auto remote = s.remote_endpoint(ec);
  remote_address = ec ? asio::ip::address_v4().to_string() : remote.address().to_string();
  auto local = s.local_endpoint(ec);
  local_address = ec ? asio::ip::address_v4().to_string() : local.address().to_string();
  if (ec) impl_->error_fn(ec);
}

void session_t::read() {
  // One receive takes whatever has arrived, up to the end of the buffer: the
  // rest of the current frame and often the next ones whole, so a stream of
  // small frames costs about one system call per frame rather than two.
  impl& d = *impl_;
  auto& buffer = *d.buffer;
  const std::size_t room = std::min(buffer.size() - d.have, read_step_max);
  auto self = shared_from_this();
  d.socket.async_read_some(asio::buffer(buffer.data() + d.have, room),
                           [self](const std::error_code& ec, std::size_t bytes) {
                             self->on_read(ec, bytes);
                           });
}

void session_t::on_read(const std::error_code& ec, std::size_t bytes) {
  impl& d = *impl_;
  if (ec) {
    // Reported only when part of what was awaited had arrived: some of a
    // header, or some of a body after its header. Nothing at all means the
    // peer closed between two frames (or right after a header).
    const bool partial = d.have < d.header_size ? d.have > 0 : d.have > d.header_size;
    if (partial) d.error_fn(ec);
    close();
    return;
  }
  d.have += bytes;
  bool read_on = false;
  {
    write_batch_t batch(d.io);
    read_on = deliver();
  }
  if (read_on) read();
}

bool session_t::deliver() {
  impl& d = *impl_;
  auto& buffer = *d.buffer;
  std::size_t batched = 0;
  while (d.have >= d.header_size) {
    const std::uint32_t length = d.frame_length_fn(buffer.data());
    if (length == 0 || length < d.header_size || length >= frame_length_limit) {
      close();
      return false;
    }
    if (buffer.size() < length) buffer.resize(length);
    if (d.have < length) break;
    d.frame_fn(shared_from_this(), d.buffer);
    if (++batched == batch_frames_max) {
      batched = 0;
      if (write_batch_t::current) write_batch_t::current->start_writes();
    }
    if (d.closed) return false;
    // The callback is done with the frame: what follows it moves to the start.
    d.have -= length;
    if (d.have == 0) break;
    std::memmove(buffer.data(), buffer.data() + length, d.have);
    // A stopped server runs no further handler: frames already here wait,
    // as they would have waited in the socket, behind a read that never
    // completes.
    if (d.have >= d.header_size && d.io.stopped()) break;
  }
  return true;
}

void session_t::close() {
  if (impl_->closed) return;
  impl_->closed = true;
  impl_->queue.close();
  auto& s = impl_->socket;
  asio::error_code ignored;
  s.shutdown(asio::socket_base::shutdown_both, ignored);
  // A lingering close would block this I/O thread (and every session on it)
  // until the peer takes the unsent data; let the system finish in the
  // background instead.
  s.set_option(asio::socket_base::linger(false, 0), ignored);
  s.close(ignored);
  if (impl_->closed_fn) impl_->closed_fn(shared_from_this());
}

void session_t::send(frame_buffer_t frame) {
  if (!frame) return;
  if (impl_->queue.push(std::move(frame))) {
    if (write_batch_t::current) {
      write_batch_t::current->targets.push_back(shared_from_this());
      return;
    }
    auto self = shared_from_this();
    asio::post(impl_->io, [self] { self->write_next(); });
  }
}

void session_t::write_next() {
  impl* d = impl_.get();
  d->batch.clear();
  if (!d->queue.take(d->batch)) return;
  d->gather.clear();
  for (const auto& f : d->batch) d->gather.emplace_back(f->data(), f->size());
  auto self = shared_from_this();
  asio::async_write(d->socket, d->gather, [self](const std::error_code&, std::size_t) {
    // A failed write is not reported: the read loop finds the broken link.
    self->write_next();
  });
}

}  // namespace network
