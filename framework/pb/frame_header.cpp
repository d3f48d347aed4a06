/*
 * Reads the little-endian total-length word at byte 4 of a frame header and turns oversized values
 * into 0.
 */
#include "framework/pb/frame_header.h"

#include "framework/pb/little_endian.h"

namespace tapir::pb {

std::uint32_t frame_header_size() { return frame_header_bytes; }

std::uint32_t frame_length_from_header(const char* header) {
  const std::uint32_t length = load_u32_le(header + 4);
  return length > frame_length_max ? 0 : length;
}

}  // namespace tapir::pb
