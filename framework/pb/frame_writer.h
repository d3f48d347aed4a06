#pragma once

#include <cstdint>
#include <string>

#include "framework/net/frame_buffer.h"

namespace google::protobuf {
class Message;
}

namespace tapir::pb {

// Builds one outgoing frame:
//   frame_writer_t writer;
//   writer.write_message(msg);
//   network::frame_buffer_t frame = finish_frame(writer);
class frame_writer_t {
 public:
  // A new frame: the 8-byte header placeholder (zeros), position 8.
  frame_writer_t();

  // Appends the full type name and the serialised body, each as a string.
  // Required fields are not checked (the receiver refuses a message missing
  // one). Throws std::runtime_error "serialize message error [<name>]".
  void write_message(const google::protobuf::Message& message);

  // Appends the u32 length, then the bytes.
  void write_string(const std::string& bytes);
  void write_string(const char* data, std::size_t length);

  // Bytes written so far, header included.
  std::uint32_t position() const { return pos_; }

 private:
  friend network::frame_buffer_t finish_frame(frame_writer_t& writer);

  // The frame's buffer; throws once finish_frame has handed it on.
  network::buffer_t& buffer();
  // Room for n more bytes at the write position; returns where they go.
  char* append(std::size_t n);
  void write_u32(std::uint32_t value);

  network::frame_buffer_t buffer_;
  std::uint32_t pos_;
};

// Stores the total length and the checksum of bytes 8..end in the header and
// trims the buffer to the frame's exact length; the result is ready for a
// transport. The writer hands its buffer over and is spent: position() still
// tells the frame's length, a further write or finish throws
// std::logic_error.
network::frame_buffer_t finish_frame(frame_writer_t& writer);

}  // namespace tapir::pb
