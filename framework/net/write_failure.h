#pragma once

#include <new>
#include <system_error>

namespace network {

// Inside a catch block of the write path: the error a connection is given up
// with. A std::system_error gives its own code; anything else is taken for
// what the write path can throw besides, a failed allocation.
inline std::error_code current_write_failure() {
  try {
    throw;
  } catch (const std::system_error& e) {
    return e.code();
  } catch (...) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

}  // namespace network
