/*
 * Reads one socket asynchronously on an io_context thread and cuts the stream into relay frames or
 * RESP pushes, according to the framing chosen at construction. For each stamp found it records
 * the phase, the sequence number and the latency. Counts, last arrival time, the end flag and the
 * fault flag are atomics stored with release, so the thread running the delivery wait can poll
 * them while the reading thread writes. Latencies go into fixed per-phase arrays allocated up
 * front. read_more re-arms itself after each read until an error or a parse exception ends the
 * receiver.
 */
#include "bench/deskhub/receiver.h"

#include <asio/connect.hpp>
#include <asio/write.hpp>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "framework/pb/frame_header.h"

namespace fanout {

namespace {

constexpr std::size_t read_chunk = 256 * 1024;

// One RESP line ("...\r\n") at p: its length without CRLF, or npos.
std::size_t line_length(const char* p, std::size_t n) {
  const void* cr = memchr(p, '\r', n);
  if (!cr) return std::string_view::npos;
  const std::size_t len = static_cast<const char*>(cr) - p;
  // The byte after CR must also be present, so a line whose LF has not arrived yet gives npos:
  // "*3\r" with n = 3 gives len 2, and 3 < 3 fails.
  return len + 1 < n ? len : std::string_view::npos;
}

long long parse_int(const char* p, std::size_t len) {
  long long v = 0;
  bool negative = len > 0 && p[0] == '-';
  // Decimal digits with an optional leading minus: "-1" gives -1.
  for (std::size_t i = negative ? 1 : 0; i < len; ++i) v = v * 10 + (p[i] - '0');
  return negative ? -v : v;
}

}  // namespace

receiver_t::receiver_t(asio::io_context& io, framing_t framing, std::size_t capacity)
    : socket_(io), framing_(framing), capacity_(capacity), buffer_(read_chunk * 2) {
  // Each phase gets capacity latency slots up front, so record never allocates.
  for (auto& p : phases_) p.latency.reset(new std::int64_t[capacity]);
}

bool receiver_t::connect(std::uint16_t port) {
  asio::error_code ec;
  socket_.connect({asio::ip::address_v4::loopback(), port}, ec);
  if (ec) return false;
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  return true;
}

bool receiver_t::write(const std::string& bytes) {
  asio::error_code ec;
  asio::write(socket_, asio::buffer(bytes), ec);
  return !ec;
}

void receiver_t::start() { read_more(); }

void receiver_t::close() {
  asio::error_code ignored;
  socket_.shutdown(asio::socket_base::shutdown_both, ignored);
}

std::vector<std::int64_t> receiver_t::latencies(int phase) const {
  const std::size_t n = std::min(count(phase), capacity_);
  return std::vector<std::int64_t>(phases_[phase].latency.get(), phases_[phase].latency.get() + n);
}

void receiver_t::read_more() {
  // At least read_chunk bytes are kept free before every read; the buffer grows but never shrinks.
  if (buffer_.size() - filled_ < read_chunk) buffer_.resize(filled_ + read_chunk);
  socket_.async_read_some(asio::buffer(buffer_.data() + filled_, buffer_.size() - filled_),
                          [this](const std::error_code& ec, std::size_t n) {
                            // Any read error, including the peer closing, ends reading for good,
                            // because read_more is not called again.
                            if (ec) return end(ec.message());
                            try {
                              on_read(n);
                            } catch (const std::exception& e) {
                              return end(e.what());
                            }
                            read_more();
                          });
}

void receiver_t::end(const std::string& reason) {
  end_reason_ = reason;
  ended_.store(true, std::memory_order_release);
}

void receiver_t::on_read(std::size_t n) {
  filled_ += n;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t used = framing_ == framing_t::relay
                                 ? take_relay_frame(buffer_.data() + pos, filled_ - pos)
                                 : take_resp_push(buffer_.data() + pos, filled_ - pos);
    // 0 means the rest is an incomplete frame; it stays in the buffer for the next read.
    if (used == 0) break;
    pos += used;
    // This counts every frame or push, including subscribe confirmations and frames without a
    // stamp; per-phase counts are kept separately in record.
    messages_.fetch_add(1, std::memory_order_release);
  }
  if (pos > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos, filled_ - pos);
    filled_ -= pos;
  }
}

std::size_t receiver_t::take_relay_frame(const char* p, std::size_t n) {
  if (n < tapir::pb::frame_header_bytes) return 0;
  const std::uint32_t length = tapir::pb::frame_length_from_header(p);
  if (length < tapir::pb::frame_header_bytes) throw std::runtime_error("bad relay frame");
  if (n < length) {
    // Growing to the frame length plus one read chunk lets later reads complete the frame in a
    // single buffer.
    if (buffer_.size() < length + read_chunk) buffer_.resize(length + read_chunk);
    return 0;
  }
  stamp_t s;
  if (find_stamp(p, length, s)) record(s);
  return length;
}

// A push is an array of bulk strings and integers: ["message", channel,
// payload] or ["subscribe", channel, count].
std::size_t receiver_t::take_resp_push(const char* p, std::size_t n) {
  std::size_t len = line_length(p, n);
  if (len == std::string_view::npos) return 0;
  if (p[0] != '*') throw std::runtime_error("unexpected RESP reply");
  const long long items = parse_int(p + 1, len - 1);
  // pos skips the "*<n>" line and its CRLF.
  std::size_t pos = len + 2;
  std::string_view parts[3];
  for (long long i = 0; i < items; ++i) {
    len = line_length(p + pos, n - pos);
    if (len == std::string_view::npos) return 0;
    const char kind = p[pos];
    const long long v = parse_int(p + pos + 1, len - 1);
    pos += len + 2;
    std::string_view part;
    if (kind == '$') {
      // A bulk string's data and its CRLF must both be present, or the whole push waits for more
      // bytes. Integer items leave part empty.
      if (n - pos < static_cast<std::size_t>(v) + 2) return 0;
      part = std::string_view(p + pos, static_cast<std::size_t>(v));
      pos += static_cast<std::size_t>(v) + 2;
    }
    // Only the first three items are kept: the kind, the channel, and the payload or count.
    if (i < 3) parts[i] = part;
  }
  if (parts[0] == "message") {
    stamp_t s;
    if (find_stamp(parts[2].data(), parts[2].size(), s)) record(s);
  } else if (parts[0] == "subscribe") {
    subscribed_.store(true, std::memory_order_release);
  }
  return pos;
}

void receiver_t::record(const stamp_t& s) {
  const std::int64_t now = now_ns();
  auto& ph = phases_[s.phase];
  // Only the first fault is kept; later breaks do not overwrite fault_.
  if (s.seq != ph.next_seq && !faulted_.load(std::memory_order_relaxed)) {
    fault_ = order_fault_t{s.phase, ph.next_seq, s.seq};
    faulted_.store(true, std::memory_order_release);
  }
  // next_seq follows what arrived rather than what was due.
  ph.next_seq = s.seq + 1;
  const std::size_t i = ph.count.load(std::memory_order_relaxed);
  // Beyond capacity, frames are still counted, but no latency is stored.
  if (i < capacity_) ph.latency[i] = now - s.send_ns;
  ph.last_ns.store(now, std::memory_order_release);
  // count is stored last, with release, after the latency slot and last_ns it accounts for.
  ph.count.store(i + 1, std::memory_order_release);
}

}  // namespace fanout
