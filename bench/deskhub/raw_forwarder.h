#pragma once

// The floor: the simplest relay there is. One thread accepts the receivers,
// then the sender, cuts the sender's stream into frames and writes each
// frame to each receiver with its own blocking write. No decoding, no
// queues, no coalescing.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace fanout {

class raw_forwarder_t {
 public:
  // Listens on two free loopback ports; the receivers connect first.
  explicit raw_forwarder_t(std::size_t receivers);
  // Waits for the forwarding thread, which ends when the sender closes.
  ~raw_forwarder_t();
  raw_forwarder_t(const raw_forwarder_t&) = delete;
  raw_forwarder_t& operator=(const raw_forwarder_t&) = delete;

  std::uint16_t receiver_port() const;
  std::uint16_t sender_port() const;
  // The forwarding thread's id (for its CPU time).
  int thread_id() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace fanout
