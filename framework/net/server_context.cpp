/*
 * Runs the TCP accept loop over an I/O service pool: listen() starts the pool and opens the
 * acceptor, accept() creates a session on the pool's next I/O context and accepts into its socket,
 * and on_accept() sets the session up, announces it, starts its reads and accepts again. The
 * stopped flag, set first by stop(), ends this loop and keeps the errors from closing the acceptor
 * out of the error callback. stop() closes the acceptor on its own thread, then stops and joins
 * the pool; the destructor does this when stop() was skipped.
 */
#include "framework/net/server_context.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <future>
#include <thread>

#include "framework/net/session_impl.h"

namespace network {

struct server_context_t::impl {
  explicit impl(const error_callback_t& error_fn) : pool(error_fn) {}

  io_service_pool_t pool;
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
  // Set once stop() has joined the threads, so the destructor does not stop a second time.
  bool pool_stopped = false;
};

server_context_t::server_context_t(error_callback_t error_fn, header_size_fn_t header_size_fn,
                                   frame_length_fn_t frame_length_fn)
    : error_fn(std::move(error_fn)),
      header_size_fn(std::move(header_size_fn)),
      frame_length_fn(std::move(frame_length_fn)),
      impl_(std::make_unique<impl>(this->error_fn)) {}

server_context_t::~server_context_t() {
  // Pool threads that are still joinable would end the process when the pool
  // goes, and pending handlers refer to this object.
  if (!impl_->pool_stopped && !impl_->pool.threads().empty()) stop();
}

void server_context_t::set_callbacks(session_callback_t connected, session_callback_t closed) {
  connected_fn = std::move(connected);
  closed_fn = std::move(closed);
}

bool server_context_t::listen(std::uint16_t port, std::uint8_t io_threads) {
  try {
    impl_->pool.start(io_threads);
    asio::ip::tcp::endpoint endpoint(asio::ip::tcp::v4(), port);
    auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(impl_->pool.next());
    acceptor->open(endpoint.protocol());
    acceptor->set_option(asio::socket_base::reuse_address(true));
    acceptor->bind(endpoint);
    acceptor->listen(asio::socket_base::max_listen_connections);
    impl_->acceptor = std::move(acceptor);
    accept();
    return true;
  } catch (const std::system_error& e) {
    // A half-opened acceptor is dropped so that stop() skips closing it; the started pool keeps
    // running.
    impl_->acceptor.reset();
    error_fn(e.code());
    return false;
  }
}

void server_context_t::accept() {
  if (stopped) return;
  auto session = std::make_shared<session_t>(*this, impl_->pool.next());
  impl_->acceptor->async_accept(session->impl_->socket,
                                [this, session](const std::error_code& ec) { on_accept(ec, session); });
}

void server_context_t::on_accept(const std::error_code& ec, const session_ptr_t& session) {
  if (!ec) {
    session->setup();
    if (connected_fn) connected_fn(session);
    session->read();
  } else if (!stopped) {
    error_fn(ec);
  }
  // Re-armed after an error too, so one failed accept does not end listening; only stopped ends
  // the loop.
  accept();
}

void server_context_t::stop() {
  try {
    stopped = true;
    if (impl_->acceptor) {
      // The acceptor belongs to its I/O thread: close it there, then wait.
      std::promise<void> closed;
      auto done = closed.get_future();
      asio::post(impl_->acceptor->get_executor(), [this, &closed] {
        asio::error_code ignored;
        impl_->acceptor->close(ignored);
        closed.set_value();
      });
      const auto& threads = impl_->pool.threads();
      // Waits only while the pool's threads can run the posted close; otherwise the wait would
      // never end.
      if (!threads.empty() && threads.front()->joinable()) done.wait();
    }
    for (const auto& io : impl_->pool.io_services()) io->stop();
    for (const auto& t : impl_->pool.threads())
      if (t->joinable()) t->join();
    impl_->pool_stopped = true;
    impl_->acceptor.reset();
  } catch (const std::system_error& e) {
    error_fn(e.code());
  }
}

}  // namespace network
