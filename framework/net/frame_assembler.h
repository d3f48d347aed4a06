#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/net/callbacks.h"

namespace network {

// Cuts a received byte stream into whole frames. Whole frames are handed
// over where they lie, in the caller's read buffer; only the bytes of a
// frame that has not fully arrived are kept, moved once per read. A header
// announcing a large frame reserves nothing: the kept bytes grow as they
// arrive.
//
//   frame_assembler_t frames(8, frame_length_from_header);
//   n = recv(fd, buffer, sizeof buffer);
//   switch (frames.feed(buffer, n, [](const char* frame, std::uint32_t length) {
//     ...; return true;    // false: stop, keep the rest for later
//   })) ...
class frame_assembler_t {
 public:
  enum class feed_result {
    more,     // every whole frame handed over; waiting for more bytes
    stopped,  // the callback asked to stop; the rest is kept
    refused,  // a header announced an impossible length
  };

  frame_assembler_t(std::uint32_t header_size, const frame_length_fn_t& length_fn)
      : header_size_(header_size), length_fn_(length_fn) {}

  template <typename Deliver>
  feed_result feed(const char* data, std::size_t size, Deliver&& deliver);

  // Bytes received of the next frame that has not fully arrived.
  std::size_t kept() const { return kept_.size(); }
  // Whether what is kept is part of a frame beyond its bare header: a
  // connection lost now loses part of a header or of a body.
  bool partial() const {
    return kept_.size() < header_size_ ? !kept_.empty() : kept_.size() > header_size_;
  }
  // Forgets what is kept (a new connection starts a new stream).
  void reset() { keep_rest(nullptr, 0); }

 private:
  // The frame's total length from a whole header, 0 when it is refused.
  std::uint32_t length_of(const char* header) const {
    const std::uint32_t length = length_fn_(header);
    return length < header_size_ || length >= frame_length_limit ? 0 : length;
  }
  void keep(const char* data, std::size_t size) { kept_.insert(kept_.end(), data, data + size); }
  // What is left of a read once its whole frames are handed over becomes
  // the kept bytes. Their buffer is reused while it fits them (a stream of
  // large frames allocates nothing per frame), and given back when it is
  // far larger: an idle connection keeps no more than a small buffer.
  void keep_rest(const char* data, std::size_t size) {
    if (kept_.capacity() > idle_capacity && kept_.capacity() / 4 > size) {
      std::vector<char>(data, data + size).swap(kept_);
    } else {
      kept_.assign(data, data + size);
    }
  }

  static constexpr std::size_t idle_capacity = 4096;

  const std::uint32_t header_size_;
  const frame_length_fn_t& length_fn_;
  std::vector<char> kept_;
};

template <typename Deliver>
frame_assembler_t::feed_result frame_assembler_t::feed(const char* data, std::size_t size,
                                                       Deliver&& deliver) {
  if (!kept_.empty()) {
    // Complete the frame begun by earlier reads.
    if (kept_.size() < header_size_) {
      const std::size_t take = std::min(size, header_size_ - kept_.size());
      keep(data, take);
      data += take;
      size -= take;
      if (kept_.size() < header_size_) return feed_result::more;
    }
    const std::uint32_t length = length_of(kept_.data());
    if (length == 0) return feed_result::refused;
    const std::size_t take = std::min(size, length - kept_.size());
    keep(data, take);
    data += take;
    size -= take;
    if (kept_.size() < length) return feed_result::more;
    const bool go_on = deliver(static_cast<const char*>(kept_.data()), length);
    kept_.clear();
    if (!go_on) {
      keep_rest(data, size);
      return feed_result::stopped;
    }
  }
  while (size >= header_size_) {
    const std::uint32_t length = length_of(data);
    if (length == 0) return feed_result::refused;
    if (size < length) break;
    const bool go_on = deliver(data, length);
    data += length;
    size -= length;
    if (!go_on) {
      keep_rest(data, size);
      return feed_result::stopped;
    }
  }
  keep_rest(data, size);
  return feed_result::more;
}

}  // namespace network
