#include "framework/pb/frame_writer.h"

#include <climits>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include <google/protobuf/message.h>

#include "framework/pb/adler32.h"
#include "framework/pb/frame_header.h"
#include "framework/pb/kept_block_allocator.h"
#include "framework/pb/little_endian.h"
#include "framework/pb/type_name.h"

namespace tapir::pb {

// The header placeholder is only counted here: the buffer gets its bytes (and
// its one allocation) with the first write, sized for it, or in finish_frame.
// Either way they are zero.
frame_writer_t::frame_writer_t()
    : buffer_(std::allocate_shared<network::buffer_t>(kept_block_allocator_t<network::buffer_t>())),
      pos_(frame_header_bytes) {}

network::buffer_t& frame_writer_t::buffer() {
  if (!buffer_) throw std::logic_error("frame already finished");
  return *buffer_;
}

char* frame_writer_t::append(std::size_t n) {
  // A frame's total length is a u32 word.
  if (n > std::numeric_limits<std::uint32_t>::max() - pos_) {
    throw std::length_error("frame longer than 4 GiB");
  }
  network::buffer_t& buf = buffer();
  const std::size_t needed = pos_ + n;
  // The first write allocates exactly what it needs, the header's zeros
  // with it (a resize from empty does, without a separate reserve); later
  // ones grow geometrically: twice the bytes written so far plus this write.
  if (needed > buf.capacity() && buf.capacity() != 0) buf.reserve(2 * std::size_t{pos_} + n);
  buf.resize(needed);
  char* at = buf.data() + pos_;
  pos_ = static_cast<std::uint32_t>(needed);
  return at;
}

void frame_writer_t::write_u32(std::uint32_t value) { store_u32_le(append(4), value); }

void frame_writer_t::write_string(const char* data, std::size_t length) {
  if (length > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("frame longer than 4 GiB");
  }
  write_u32(static_cast<std::uint32_t>(length));
  if (length != 0) std::memcpy(append(length), data, length);
}

void frame_writer_t::write_string(const std::string& bytes) {
  write_string(bytes.data(), bytes.size());
}

void frame_writer_t::write_message(const google::protobuf::Message& message) {
  const std::string& name = full_type_name(message);
  // The body is serialised straight into the frame: same bytes as a
  // serialised string followed by write_string, without the extra copy.
  const std::size_t body_size = message.ByteSizeLong();
  if (body_size > static_cast<std::size_t>(INT_MAX)) {
    throw std::runtime_error("serialize message error [" + name + "]");
  }
  // Name and body in one piece: a new frame allocates once, exactly its size.
  char* at = append(4 + name.size() + 4 + body_size);
  store_u32_le(at, static_cast<std::uint32_t>(name.size()));
  std::memcpy(at + 4, name.data(), name.size());
  at += 4 + name.size();
  store_u32_le(at, static_cast<std::uint32_t>(body_size));
  if (body_size != 0) {
    auto* body = reinterpret_cast<std::uint8_t*>(at + 4);
    std::uint8_t* end = message.SerializeWithCachedSizesToArray(body);
    if (end != body + body_size) throw std::runtime_error("serialize message error [" + name + "]");
  }
}

network::frame_buffer_t finish_frame(frame_writer_t& writer) {
  network::buffer_t& buf = writer.buffer();
  buf.resize(writer.pos_);
  store_u32_le(buf.data() + 4, writer.pos_);
  store_u32_le(buf.data(), adler32(buf.data() + frame_header_bytes, writer.pos_ - frame_header_bytes));
  // Handed on, not shared: the writer is done with it, and a copy would cost
  // two atomic updates of the count on every frame sent.
  return std::move(writer.buffer_);
}

}  // namespace tapir::pb
