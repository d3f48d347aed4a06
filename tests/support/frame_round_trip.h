#pragma once

// One message through the frame codec and back, as the tests drive it.

#include <google/protobuf/message.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "framework/net/callbacks.h"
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

// Takes every whole frame off the front of the bytes a peer received so
// far, as a server of the suite reads them: on_message gets each decoded
// message; on_bad is called for a frame that does not decode and for an
// impossible length, after which everything pending is given up.
template <typename OnMessage, typename OnBad>
void take_messages(std::vector<char>& pending, OnMessage on_message, OnBad on_bad) {
  const std::uint32_t header = tapir::pb::frame_header_size();
  std::size_t at = 0;
  while (pending.size() - at >= header) {
    const std::uint32_t length = tapir::pb::frame_length_from_header(pending.data() + at);
    if (length < header || length >= network::frame_length_limit) {
      on_bad();
      pending.clear();
      return;
    }
    if (pending.size() - at < length) break;
    auto frame = std::make_shared<network::buffer_t>(pending.begin() + at,
                                                     pending.begin() + at + length);
    at += length;
    try {
      on_message(decode_frame(frame));
    } catch (const std::exception&) {
      on_bad();
    }
  }
  pending.erase(pending.begin(), pending.begin() + at);
}

}  // namespace test_support
