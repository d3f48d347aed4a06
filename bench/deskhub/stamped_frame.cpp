/*
 * Builds the benchmark's frame once, with a stamp placeholder in its description padded toward
 * fan_out_frame_bytes, then rewrites only the placeholder's digits and the checksum for each send.
 * Because the stamp has a fixed width, the frame's size and the digits' offset never change after
 * construction. find_stamp reads the same layout back by searching for the marker, so it works on
 * a bare frame or on one inside a RESP push. publish_command wraps any payload for Redis.
 */
#include "bench/deskhub/stamped_frame.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "console.pb.h"
#include "framework/pb/adler32.h"
#include "framework/pb/frame_header.h"
#include "framework/pb/frame_writer.h"

namespace fanout {

namespace {

constexpr char marker[] = "#ts#";
constexpr std::size_t marker_size = sizeof(marker) - 1;
// One phase digit, the sequence number, then the time in nanoseconds.
constexpr std::size_t seq_digits = 10;
constexpr std::size_t time_digits = 19;
// With the 4-byte marker this is 4 + 1 + 10 + 19 = 34 bytes; the 30 after the marker are what
// stamp() rewrites.
constexpr std::size_t stamp_size = marker_size + 1 + seq_digits + time_digits;

std::string encode(const std::string& description) {
  console::realtime_msg msg;
  msg.set_description(description);
  msg.set_session_type(console_session);
  tapir::pb::frame_writer_t writer;
  writer.write_message(msg);
  auto frame = tapir::pb::finish_frame(writer);
  return std::string(frame->data(), frame->size());
}

// Writes v right-aligned and zero-padded in exactly `digits` characters, lowest digit last: digits
// 10 and v 42 give "0000000042".
void put_digits(char* at, std::size_t digits, std::uint64_t v) {
  for (std::size_t i = digits; i > 0; --i) {
    at[i - 1] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

// Reads back a fixed-width field written by put_digits, most significant digit first.
std::uint64_t get_digits(const char* at, std::size_t digits) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < digits; ++i) v = v * 10 + static_cast<std::uint64_t>(at[i] - '0');
  return v;
}

// Stores v low byte first, the order stamp() uses for the checksum at the frame's start.
void put_u32_le(char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

const char* phase_name(int phase) {
  switch (phase) {
    case warmup: return "warm-up";
    case paced: return "paced";
    case blast: return "blast";
  }
  return "?";
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

stamped_frame_t::stamped_frame_t() {
  // The placeholder is the marker plus 30 '0' characters, so the first encoding has the same size
  // a stamped one will have.
  std::string description = std::string(marker) + std::string(stamp_size - marker_size, '0');
  const std::size_t bare = encode(description).size();
  // Pads by the shortfall measured on the bare encoding: a 70-byte bare frame gets 30 dots. A
  // frame already at or above the target gets none.
  if (bare < fan_out_frame_bytes) description.append(fan_out_frame_bytes - bare, '.');
  bytes_ = encode(description);
  const auto at = bytes_.find(marker);
  if (at == std::string::npos) throw std::logic_error("stamp not in frame");
  // Stored past the marker, so stamp() writes straight into the digits.
  digits_at_ = at + marker_size;
}

void stamped_frame_t::stamp(int phase, std::uint64_t seq, std::int64_t send_ns) {
  char* p = &bytes_[digits_at_];
  // One character holds the phase, which fits because phase_count is 3.
  p[0] = static_cast<char>('0' + phase);
  put_digits(p + 1, seq_digits, seq);
  put_digits(p + 1 + seq_digits, time_digits, static_cast<std::uint64_t>(send_ns));
  const auto h = tapir::pb::frame_header_bytes;
  // Must come after the digits are written, since the checksum covers every byte after the header
  // and the digits are part of it.
  put_u32_le(&bytes_[0], tapir::pb::adler32(bytes_.data() + h,
                                            static_cast<std::uint32_t>(bytes_.size() - h)));
}

bool find_stamp(const char* data, std::size_t size, stamp_t& out) {
  const void* hit = memmem(data, size, marker, marker_size);
  if (!hit) return false;
  const char* p = static_cast<const char*>(hit) + marker_size;
  // A marker too near the end to hold the 30 digit bytes counts as no stamp.
  if (static_cast<std::size_t>(data + size - p) < stamp_size - marker_size) return false;
  out.phase = p[0] - '0';
  // Rejects a phase character outside 0 to phase_count - 1, so the receiver's per-phase arrays are
  // never indexed out of range.
  if (out.phase < 0 || out.phase >= phase_count) return false;
  out.seq = get_digits(p + 1, seq_digits);
  out.send_ns = static_cast<std::int64_t>(get_digits(p + 1 + seq_digits, time_digits));
  return true;
}

std::string publish_command(const std::string& channel, const std::string& payload) {
  // A RESP array of three bulk strings whose lengths are byte counts, so the binary frame can be
  // sent as it is; channel "fanout" gives "$6".
  std::string cmd = "*3\r\n$7\r\nPUBLISH\r\n$" + std::to_string(channel.size()) + "\r\n" + channel +
                    "\r\n$" + std::to_string(payload.size()) + "\r\n";
  cmd += payload;
  cmd += "\r\n";
  return cmd;
}

}  // namespace fanout
