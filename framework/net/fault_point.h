#pragma once

#include <new>

namespace network {

// A test seam in the write path: the steps after which a thread is its
// connection's writer and which allocate, so may throw. A test arms a step on
// its own thread; the next time that thread takes the step it throws
// std::bad_alloc there, as a failed allocation would. Nothing else arms it:
// each step costs one thread-local read.
enum class fault_point_t : unsigned {
  hand_over = 1u << 0,  // the rest of a write handed over to the I/O thread
  defer = 1u << 1,      // a write registered with the thread's write batch
};

namespace detail {
inline thread_local unsigned armed_fault_points = 0;
}  // namespace detail

// Tests only: the next time this thread reaches point, it throws.
inline void fail_once_at(fault_point_t point) {
  detail::armed_fault_points |= static_cast<unsigned>(point);
}

// Throws std::bad_alloc when this thread was asked to fail at point (once).
inline void fault_point(fault_point_t point) {
  const auto bit = static_cast<unsigned>(point);
  if (detail::armed_fault_points & bit) {
    detail::armed_fault_points &= ~bit;
    throw std::bad_alloc();
  }
}

}  // namespace network
