#pragma once

#include <cstdint>

namespace tapir::pb {

// Adler-32 (RFC 1950, start value 1) of length bytes at data; the checksum
// of an empty range is 1.
std::uint32_t adler32(const void* data, std::uint32_t length);

}  // namespace tapir::pb
