/*
 * Turns an order fault into one readable line, judging its kind by comparing the sequence number
 * that came with the one due.
 */
#include "bench/deskhub/order_fault.h"

#include "bench/deskhub/stamped_frame.h"

namespace fanout {

std::string describe(const order_fault_t& fault) {
  // With 12 expected, 14 reads as missing or out of order, 11 as repeated, and 5 as repeated or
  // out of order.
  const char* what = fault.got > fault.expected ? "missing or out of order"
                     : fault.got + 1 == fault.expected ? "repeated"
                                                         : "repeated or out of order";
  return std::string("phase ") + phase_name(fault.phase) + ": expected seq " +
         std::to_string(fault.expected) + ", got " + std::to_string(fault.got) + " (" + what + ")";
}

}  // namespace fanout
