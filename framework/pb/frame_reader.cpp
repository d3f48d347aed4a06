#include "framework/pb/frame_reader.h"

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "framework/pb/adler32.h"
#include "framework/pb/create_message.h"
#include "framework/pb/frame_header.h"
#include "framework/pb/little_endian.h"
#include "framework/pb/prototype_cache.h"

namespace tapir::pb {

namespace {

[[noreturn]] void throw_out_of_range() { throw std::out_of_range("sizeof(T) + pos_ > bufLen_"); }

}  // namespace

frame_reader_t::frame_reader_t(network::frame_buffer_t buffer)
    : buffer_(std::move(buffer)), data_(buffer_->data()), limit_(buffer_->size()) {
  open();
}

frame_reader_t::frame_reader_t(const char* data, std::size_t size) : data_(data), limit_(size) {
  open();
}

void frame_reader_t::open() {
  read(checksum_);
  read(total_length_);
  // A header announcing less than itself, or more than the buffer holds,
  // describes no frame in this buffer.
  if (total_length_ < frame_header_bytes || total_length_ > limit_) throw_out_of_range();
  limit_ = total_length_;
  if (adler32(data_ + frame_header_bytes, total_length_ - frame_header_bytes) != checksum_) {
    throw std::runtime_error("check sum error");
  }
}

const char* frame_reader_t::take(std::uint32_t n) {
  if (n > limit_ - pos_) throw_out_of_range();
  const char* at = data_ + pos_;
  pos_ += n;
  return at;
}

void frame_reader_t::read(void* destination, std::uint32_t n) {
  const char* at = take(n);
  if (n != 0) std::memcpy(destination, at, n);
}

void frame_reader_t::read(std::uint32_t& value) { value = load_u32_le(take(4)); }

void frame_reader_t::read_message(message_ptr_t& out) { read_message_via(out, nullptr); }

void frame_reader_t::read_message(message_ptr_t& out, const prototype_cache_t& prototypes) {
  read_message_via(out, &prototypes);
}

namespace {

// The peer picks the name's length; an error text (and so a log line) quotes
// at most this much of it, then the full length.
constexpr std::size_t max_quoted_name = 256;

std::string quoted_name(std::string_view name) {
  if (name.size() <= max_quoted_name) return std::string(name);
  return std::string(name.substr(0, max_quoted_name)) + "...(" + std::to_string(name.size()) +
         " bytes)";
}

}  // namespace

void frame_reader_t::read_message_via(message_ptr_t& out, const prototype_cache_t* prototypes) {
  std::uint32_t name_length = 0;
  read(name_length);
  // The name stays in the frame; only an error text copies (a cut of) it.
  const std::string_view name(take(name_length), name_length);

  std::uint32_t body_length = 0;
  read(body_length);
  // The body is parsed in place: the frame's bytes stay untouched while the
  // reader holds the buffer.
  const char* body = take(body_length);

  message_ptr_t message = prototypes ? prototypes->create(name) : create_message(std::string(name));
  if (!message) throw std::runtime_error("create message error [" + quoted_name(name) + "]");
  // Clears first; every required field must be present afterwards. The
  // partial parse plus the explicit check keeps the library from logging.
  if (body_length > static_cast<std::uint32_t>(INT_MAX) ||
      !message->ParsePartialFromArray(body, static_cast<int>(body_length)) ||
      !message->IsInitialized()) {
    throw std::runtime_error("parse message error [" + quoted_name(name) + "]");
  }
  out = std::move(message);
}

}  // namespace tapir::pb
