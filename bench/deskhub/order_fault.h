#pragma once

// A break in the order of one sender's frames at one receiver: within a
// phase the sequence numbers must arrive as 0, 1, 2, ... with none missing,
// repeated or out of place.

#include <cstdint>
#include <string>

namespace fanout {

struct order_fault_t {
  int phase = 0;
  std::uint64_t expected = 0;  // the sequence number due
  std::uint64_t got = 0;       // the one that came
};

// "phase blast: expected seq 12, got 14 (missing or out of order)"
std::string describe(const order_fault_t& fault);

}  // namespace fanout
