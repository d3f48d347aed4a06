#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/net/frame_buffer.h"
#include "framework/pb/message_ptr.h"

namespace tapir::pb {

class prototype_cache_t;

// Decodes one received frame:
//   frame_reader_t reader(frame);        // checks the header and checksum
//   message_ptr_t msg;
//   reader.read_message(msg);
//
// The buffer may be longer than the frame it holds (a server session hands
// over its reused read buffer): every read is bounded by the frame's total
// length, so bytes left over from earlier frames are never decoded.
//
// Failures are exceptions:
//   std::out_of_range   "sizeof(T) + pos_ > bufLen_"  a read runs past the
//                       frame (or the header past the buffer)
//   std::runtime_error  "check sum error"
//   std::runtime_error  "create message error [<name>]"  unknown type
//   std::runtime_error  "parse message error [<name>]"   malformed body or a
//                       required field missing
// A name longer than 256 bytes is quoted as its first 256 bytes and
// "...(<length> bytes)".
class frame_reader_t {
 public:
  explicit frame_reader_t(network::frame_buffer_t buffer);
  // A frame the caller keeps alive and unchanged while the reader is used.
  frame_reader_t(const char* data, std::size_t size);

  // Reads the type name and the body; on success out holds the new message
  // (on failure it keeps what it held).
  void read_message(message_ptr_t& out);
  // The same, creating the message through the endpoint's cache of
  // prototypes instead of the generated pool's lookup.
  void read_message(message_ptr_t& out, const prototype_cache_t& prototypes);

  // Copies n bytes from the read position and advances it; reads nothing and
  // throws when fewer than n bytes of the frame remain.
  void read(void* destination, std::uint32_t n);
  // Reads a little-endian u32 the same way.
  void read(std::uint32_t& value);

  std::uint32_t checksum() const { return checksum_; }
  std::uint32_t total_length() const { return total_length_; }

 private:
  // Start of the next n bytes, which are skipped; throws like read().
  const char* take(std::uint32_t n);
  // read_message with or without a cache.
  void read_message_via(message_ptr_t& out, const prototype_cache_t* prototypes);

  // Only checks the header and the checksum; the constructors set the rest.
  void open();

  network::frame_buffer_t buffer_;
  std::uint32_t pos_ = 0;
  const char* data_;
  // Readable bytes: the buffer's size until the header is read, the frame's
  // total length afterwards.
  std::size_t limit_;
  std::uint32_t checksum_ = 0;
  std::uint32_t total_length_ = 0;
};

}  // namespace tapir::pb
