#pragma once

// Hand-built frames for the codec tests.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/net/frame_buffer.h"
#include "framework/pb/adler32.h"

namespace tapir::pb::test {

inline void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Name length, name, body length, body, then `trailing` extra bytes; the
// header's length and checksum cover all of it.
inline std::string raw_frame(const std::string& name, const std::string& body,
                             const std::string& trailing = {}) {
  std::string payload;
  put_u32(payload, static_cast<std::uint32_t>(name.size()));
  payload += name;
  put_u32(payload, static_cast<std::uint32_t>(body.size()));
  payload += body;
  payload += trailing;
  std::string frame;
  put_u32(frame, adler32(payload.data(), static_cast<std::uint32_t>(payload.size())));
  put_u32(frame, static_cast<std::uint32_t>(payload.size() + 8));
  return frame + payload;
}

// Header with the given length word over whatever payload follows; the
// checksum covers payload bytes up to that length (as far as they exist).
inline std::string with_header(std::uint32_t total_length, const std::string& payload) {
  std::string frame;
  std::size_t covered = total_length > 8 ? total_length - 8 : 0;
  if (covered > payload.size()) covered = payload.size();
  put_u32(frame, adler32(payload.data(), static_cast<std::uint32_t>(covered)));
  put_u32(frame, total_length);
  return frame + payload;
}

// A buffer of exactly these bytes (vector's range constructor allocates
// exactly the size, so a sanitizer build catches any read past it).
inline network::frame_buffer_t buffer_of(const std::string& bytes) {
  return std::make_shared<network::buffer_t>(bytes.begin(), bytes.end());
}

inline std::string bytes_of(const network::frame_buffer_t& buffer) {
  return std::string(buffer->begin(), buffer->end());
}

inline std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace tapir::pb::test
