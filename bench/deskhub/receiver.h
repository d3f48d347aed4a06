#pragma once

// One receiving end of the fan-out: a TCP connection read on a shared
// io_context, cut into messages (relay frames or RESP pushes), and per phase
// the number of stamped messages, the time of the last one and the latency
// of each. It checks that each phase's frames come in sequence and keeps the
// first break. Written only by the connection's read chain; read by the
// benchmark's thread at any time.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/deskhub/order_fault.h"
#include "bench/deskhub/stamped_frame.h"

namespace fanout {

enum class framing_t { relay, resp };

class receiver_t {
 public:
  // Keeps the latencies of at most capacity messages per phase.
  receiver_t(asio::io_context& io, framing_t framing, std::size_t capacity);
  receiver_t(const receiver_t&) = delete;
  receiver_t& operator=(const receiver_t&) = delete;

  // Blocking connect to 127.0.0.1:port; false when refused.
  bool connect(std::uint16_t port);
  // Blocking write of raw bytes, before start().
  bool write(const std::string& bytes);
  // Starts the read chain on the io_context.
  void start();
  void close();

  // Every message seen, stamped or not (the relay's replays count here).
  std::size_t messages() const { return messages_.load(std::memory_order_acquire); }
  // Redis has confirmed the subscription.
  bool subscribed() const { return subscribed_.load(std::memory_order_acquire); }
  std::size_t count(int phase) const { return phases_[phase].count.load(std::memory_order_acquire); }
  std::int64_t last_ns(int phase) const {
    return phases_[phase].last_ns.load(std::memory_order_acquire);
  }
  // Latencies (ns) recorded so far in the phase.
  std::vector<std::int64_t> latencies(int phase) const;
  // A frame came out of sequence; fault() tells the first such.
  bool faulted() const { return faulted_.load(std::memory_order_acquire); }
  const order_fault_t& fault() const { return fault_; }
  // The read chain has stopped (connection closed or broken); why.
  bool ended() const { return ended_.load(std::memory_order_acquire); }
  const std::string& end_reason() const { return end_reason_; }

 private:
  void read_more();
  void on_read(std::size_t n);
  // Bytes consumed from the front of the buffer (0: need more).
  std::size_t take_relay_frame(const char* p, std::size_t n);
  std::size_t take_resp_push(const char* p, std::size_t n);
  void record(const stamp_t& s);
  void end(const std::string& reason);

  struct phase_stats_t {
    std::unique_ptr<std::int64_t[]> latency;
    std::atomic<std::size_t> count{0};
    std::atomic<std::int64_t> last_ns{0};
    std::uint64_t next_seq = 0;  // read chain only
  };

  asio::ip::tcp::socket socket_;
  framing_t framing_;
  std::size_t capacity_;
  std::vector<char> buffer_;
  std::size_t filled_ = 0;
  std::atomic<std::size_t> messages_{0};
  std::atomic<bool> subscribed_{false};
  order_fault_t fault_;  // written once, before faulted_
  std::atomic<bool> faulted_{false};
  std::string end_reason_;  // written once, before ended_
  std::atomic<bool> ended_{false};
  phase_stats_t phases_[phase_count];
};

}  // namespace fanout
