/*
 * Builds and splits u32 values one byte at a time, lowest byte first, so any address can be read
 * or written with no alignment needed.
 */
#pragma once

#include <cstdint>

namespace tapir::pb {

// Frames are little-endian whatever the host's byte order.
inline std::uint32_t load_u32_le(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  // The bytes 01 02 03 04 load as 0x04030201.
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

inline void store_u32_le(char* p, std::uint32_t v) {
  p[0] = static_cast<char>(v & 0xff);
  p[1] = static_cast<char>((v >> 8) & 0xff);
  p[2] = static_cast<char>((v >> 16) & 0xff);
  p[3] = static_cast<char>((v >> 24) & 0xff);
}

}  // namespace tapir::pb
