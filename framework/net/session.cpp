#include "framework/net/session.h"

#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "framework/net/server_context.h"
#include "framework/net/session_impl.h"

namespace network {

namespace {

// How long a graceful close may keep unsent data (SO_LINGER).
constexpr int linger_seconds = 30;

}  // namespace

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
  auto self = shared_from_this();
  asio::async_read(impl_->socket, asio::buffer(impl_->buffer->data(), impl_->header_size),
                   [self](const std::error_code& ec, std::size_t bytes) {
                     self->on_header(ec, bytes);
                   });
}

void session_t::on_header(const std::error_code& ec, std::size_t bytes) {
  if (ec) {
    // No bytes at all: the peer closed between two frames.
    if (bytes > 0) impl_->error_fn(ec);
    close();
    return;
  }
  auto& buffer = *impl_->buffer;
  const std::uint32_t length = impl_->frame_length_fn(buffer.data());
  if (length == 0 || length < impl_->header_size || length >= frame_length_limit) {
    close();
    return;
  }
  if (buffer.size() < length) buffer.resize(length);
  if (length == bytes) {
    impl_->frame_fn(shared_from_this(), impl_->buffer);
    read();
    return;
  }
  auto self = shared_from_this();
  asio::async_read(impl_->socket,
                   asio::buffer(buffer.data() + impl_->header_size, length - impl_->header_size),
                   [self](const std::error_code& e, std::size_t n) { self->on_body(e, n); });
}

void session_t::on_body(const std::error_code& ec, std::size_t bytes) {
  if (ec) {
    // As for the header: only a read that got part of its bytes is reported.
    if (bytes > 0) impl_->error_fn(ec);
    close();
    return;
  }
  impl_->frame_fn(shared_from_this(), impl_->buffer);
  read();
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
