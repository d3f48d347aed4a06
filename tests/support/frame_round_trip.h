#pragma once

// One message through the frame codec and back, as the tests drive it.

#include <google/protobuf/message.h>

#include <string>

#include "framework/net/frame_buffer.h"
#include "framework/pb/codec.h"

namespace test_support {

// The whole frame that carries message.
inline network::frame_buffer_t encode_frame(const google::protobuf::Message& message) {
  tapir::pb::frame_writer_t writer;
  writer.write_message(message);
  return tapir::pb::finish_frame(writer);
}

// The same frame as bytes.
inline std::string frame_bytes(const google::protobuf::Message& message) {
  const network::frame_buffer_t frame = encode_frame(message);
  return std::string(frame->begin(), frame->end());
}

// The message a frame carries; throws as the frame reader does.
inline tapir::pb::message_ptr_t decode_frame(const network::frame_buffer_t& frame) {
  tapir::pb::frame_reader_t reader(frame);
  tapir::pb::message_ptr_t message;
  reader.read_message(message);
  return message;
}

}  // namespace test_support
