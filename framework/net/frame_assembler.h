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
//
// After a stop, the next feed (an empty one too) first hands over the
// frames kept, in order, then goes on with its own bytes.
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

  // Bytes received and not handed over yet: after a stop, the rest of that
  // read; otherwise the start of the next frame.
  std::size_t kept() const { return kept_.size() - begin_; }
  // Whether what is kept is more or less than a bare header: a connection
  // lost now loses part of a header, or a body or more.
  bool partial() const { return kept() < header_size_ ? kept() != 0 : kept() > header_size_; }
  // Forgets what is kept and gives back its buffer (a new connection starts
  // a new stream).
  void reset() {
    std::vector<char>().swap(kept_);
    begin_ = 0;
    small_frames_ = 0;
  }

 private:
  // The frame's total length from a whole header, 0 when it is refused.
  std::uint32_t length_of(const char* header) const {
    const std::uint32_t length = length_fn_(header);
    return length < header_size_ || length >= frame_length_limit ? 0 : length;
  }
  // Moves up to want bytes of a read behind the kept ones.
  void take(const char*& data, std::size_t& size, std::size_t want) {
    const std::size_t n = std::min(size, want);
    keep_more(data, n);
    data += n;
    size -= n;
  }
  void keep_more(const char* data, std::size_t size) {
    if (begin_ != 0) {
      kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(begin_));
      begin_ = 0;
    }
    kept_.insert(kept_.end(), data, data + size);
  }
  // A frame handed over. The kept bytes' buffer is reused while frames that
  // need it keep coming; it is given back once small_frames_to_shrink
  // frames in a row would each have fitted a quarter of it.
  void handed_over(std::uint32_t length) {
    if (length > kept_.capacity() / 4) {
      small_frames_ = 0;
    } else if (small_frames_ < small_frames_to_shrink) {
      ++small_frames_;
    }
  }
  // What is left of a read once its whole frames are handed over becomes
  // the kept bytes (nothing is kept before).
  void keep_rest(const char* data, std::size_t size) {
    begin_ = 0;
    if (kept_.capacity() > idle_capacity && small_frames_ == small_frames_to_shrink &&
        size <= kept_.capacity() / 4) {
      std::vector<char>(data, data + size).swap(kept_);
      small_frames_ = 0;
    } else {
      kept_.assign(data, data + size);
    }
  }

  // A buffer this small is kept whatever comes.
  static constexpr std::size_t idle_capacity = 4096;
  // Small frames in a row after which a larger buffer is given back: a
  // stream's occasional large frame keeps its buffer, a connection that
  // went back to heartbeats lets it go.
  static constexpr std::uint32_t small_frames_to_shrink = 32;

  const std::uint32_t header_size_;
  const frame_length_fn_t& length_fn_;
  // The kept bytes are kept_[begin_, end): those before begin_ are frames
  // already handed over after a stop.
  std::vector<char> kept_;
  std::size_t begin_ = 0;
  std::uint32_t small_frames_ = 0;
};

template <typename Deliver>
frame_assembler_t::feed_result frame_assembler_t::feed(const char* data, std::size_t size,
                                                       Deliver&& deliver) {
  // The kept bytes first: whole frames a stop left behind, then the frame
  // begun by earlier reads, completed from this one.
  while (kept() != 0) {
    if (kept() < header_size_) {
      take(data, size, header_size_ - kept());
      if (kept() < header_size_) return feed_result::more;
    }
    const std::uint32_t length = length_of(kept_.data() + begin_);
    if (length == 0) return feed_result::refused;
    if (kept() < length) {
      take(data, size, length - kept());
      if (kept() < length) return feed_result::more;
    }
    const bool go_on = deliver(static_cast<const char*>(kept_.data() + begin_), length);
    handed_over(length);
    begin_ += length;
    if (begin_ == kept_.size()) {
      kept_.clear();
      begin_ = 0;
    }
    if (!go_on) {
      if (kept() != 0) {
        keep_more(data, size);
      } else {
        keep_rest(data, size);
      }
      return feed_result::stopped;
    }
  }
  while (size >= header_size_) {
    const std::uint32_t length = length_of(data);
    if (length == 0) return feed_result::refused;
    if (size < length) break;
    const bool go_on = deliver(data, length);
    handed_over(length);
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
