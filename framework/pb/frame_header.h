#pragma once

#include <cstdint>

namespace tapir::pb {

// Every frame starts with an 8-byte header: u32 checksum, u32 total length
// (header included), both little-endian.
constexpr std::uint32_t frame_header_bytes = 8;

// Largest total length a header may announce; a larger word marks the header
// invalid.
constexpr std::uint32_t frame_length_max = 1u << 30;

// The transports cut frames out of the byte stream with these two.
std::uint32_t frame_header_size();

// Total length word of the 8 header bytes at header, or 0 when it is above
// frame_length_max.
std::uint32_t frame_length_from_header(const char* header);

}  // namespace tapir::pb
