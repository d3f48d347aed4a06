/*
 * Runs a single-threaded blocking forwarder. The constructor starts a thread and waits only for
 * that thread's id. The thread then accepts every receiver, then one sender, and copies each
 * complete frame to each receiver in turn. Frames are cut by the length in their header, and a
 * partial frame stays at the front of the buffer for the next read. The destructor unblocks any
 * pending accept by connecting to both ports, then joins the thread.
 */
#include "bench/deskhub/raw_forwarder.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "bench/deskhub/process_cpu.h"
#include "framework/pb/frame_header.h"

namespace fanout {

using asio::ip::tcp;

struct raw_forwarder_t::impl {
  asio::io_context io;
  // Port 0 lets the system pick a free port; receiver_port and sender_port read the chosen ports
  // back.
  tcp::acceptor receivers_acceptor{io, {asio::ip::address_v4::loopback(), 0}};
  tcp::acceptor sender_acceptor{io, {asio::ip::address_v4::loopback(), 0}};
  std::size_t receiver_count;
  std::thread thread;

  int thread_id = 0;

  explicit impl(std::size_t n) : receiver_count(n) {
    std::promise<int> id;
    auto started = id.get_future();
    // The promise hands back the thread's own kernel id, so the constructor can return it for CPU
    // sampling before any connection exists.
    thread = std::thread([this, id = std::move(id)]() mutable {
      id.set_value(current_thread_id());
      run();
    });
    thread_id = started.get();
  }

  void run() {
    asio::error_code ec;
    std::vector<tcp::socket> receivers;
    for (std::size_t i = 0; i < receiver_count; ++i) {
      receivers.emplace_back(io);
      receivers_acceptor.accept(receivers.back(), ec);
      // Any accept error ends the thread, and nothing is forwarded.
      if (ec) return;
      receivers.back().set_option(tcp::no_delay(true), ec);
    }
    tcp::socket sender(io);
    sender_acceptor.accept(sender, ec);
    if (ec) return;

    std::vector<char> buffer(256 * 1024);
    std::size_t filled = 0;
    for (;;) {
      const std::size_t n =
          sender.read_some(asio::buffer(buffer.data() + filled, buffer.size() - filled), ec);
      if (ec) return;
      filled += n;
      std::size_t pos = 0;
      // The header's length counts the header itself, so a length below the header size could
      // never advance pos and ends the thread instead.
      while (filled - pos >= tapir::pb::frame_header_bytes) {
        const std::uint32_t length = tapir::pb::frame_length_from_header(buffer.data() + pos);
        if (length < tapir::pb::frame_header_bytes) return;
        if (filled - pos < length) {
          // A frame larger than the buffer grows it, so a later read can complete the frame.
          if (buffer.size() < length) buffer.resize(length);
          break;
        }
        for (auto& r : receivers) asio::write(r, asio::buffer(buffer.data() + pos, length), ec);
        pos += length;
      }
      // Unconsumed bytes move to the front, so the next read appends after them.
      std::memmove(buffer.data(), buffer.data() + pos, filled - pos);
      filled -= pos;
    }
  }
};

raw_forwarder_t::raw_forwarder_t(std::size_t receivers)
    : impl_(std::make_unique<impl>(receivers)) {}

raw_forwarder_t::~raw_forwarder_t() {
  // Should a run have failed half way, the thread still waits in an accept:
  // connections that close at once let it through and end it. Otherwise
  // they only sit in the backlog.
  {
    asio::error_code ec;
    std::vector<tcp::socket> unblock;
    for (std::size_t i = 0; i < impl_->receiver_count; ++i) {
      unblock.emplace_back(impl_->io);
      unblock.back().connect(impl_->receivers_acceptor.local_endpoint(), ec);
    }
    unblock.emplace_back(impl_->io);
    unblock.back().connect(impl_->sender_acceptor.local_endpoint(), ec);
  }
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t raw_forwarder_t::receiver_port() const {
  return impl_->receivers_acceptor.local_endpoint().port();
}

int raw_forwarder_t::thread_id() const { return impl_->thread_id; }

std::uint16_t raw_forwarder_t::sender_port() const {
  return impl_->sender_acceptor.local_endpoint().port();
}

}  // namespace fanout
