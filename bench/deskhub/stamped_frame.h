#pragma once

// The benchmark's message: a console.realtime_msg frame of fan_out_frame_bytes
// whose description carries the phase, the frame's sequence number within
// the phase and the send time, so a receiver can time each copy and check
// that it gets every frame once and in order. The relay re-encodes the message (it stamps sys_time) but
// passes the description through unchanged; Redis and the raw forwarder pass
// the whole frame through.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fanout {

// Total frame size the brief asks for ("~100-byte frames").
constexpr std::size_t fan_out_frame_bytes = 100;

enum phase_t : int { warmup = 0, paced = 1, blast = 2 };
constexpr int phase_count = 3;
const char* phase_name(int phase);

// Monotonic nanoseconds, comparable across threads of this process.
std::int64_t now_ns();

struct stamp_t {
  int phase = 0;
  std::uint64_t seq = 0;  // 0, 1, 2, ... within the phase
  std::int64_t send_ns = 0;
};

class stamped_frame_t {
 public:
  stamped_frame_t();
  // Writes phase, sequence number and time into the description and
  // refreshes the checksum.
  void stamp(int phase, std::uint64_t seq, std::int64_t send_ns);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t digits_at_ = 0;
};

// The stamp inside some received bytes; false when there is none.
bool find_stamp(const char* data, std::size_t size, stamp_t& out);

// The RESP command PUBLISH channel payload.
std::string publish_command(const std::string& channel, const std::string& payload);

}  // namespace fanout
