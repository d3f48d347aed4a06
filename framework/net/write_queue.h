#pragma once

#include <mutex>
#include <vector>

#include "framework/net/frame_buffer.h"

namespace network {

// The frames waiting to go out on one connection. Any thread may push; the
// connection's I/O thread takes everything queued and writes it with one
// gathered write, and only one write is in flight at a time, so frames never
// interleave on the stream however many threads send at once.
//
//   if (queue.push(frame)) post(io, write_next);   // any thread
//   write_next: if (queue.take(batch)) async_write(batch) -> write_next
class write_queue_t {
 public:
  // Queues a frame. True when no write is scheduled yet: the caller must then
  // schedule one. A closed queue drops the frame and returns false.
  bool push(frame_buffer_t frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    frames_.push_back(std::move(frame));
    if (scheduled_) return false;
    scheduled_ = true;
    return true;
  }

  // Moves every queued frame to the end of batch. False (and no write
  // scheduled any more) when nothing is queued or the queue is closed.
  bool take(std::vector<frame_buffer_t>& batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || frames_.empty()) {
      scheduled_ = false;
      return false;
    }
    if (batch.empty()) {
      batch.swap(frames_);
    } else {
      for (auto& f : frames_) batch.push_back(std::move(f));
      frames_.clear();
    }
    return true;
  }

  // The scheduled write cannot run yet: keep the frames and let resume()
  // schedule it later.
  void idle() {
    std::lock_guard<std::mutex> lock(mutex_);
    scheduled_ = false;
  }

  // True when frames wait and no write is scheduled; the caller must then
  // schedule one.
  bool resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || scheduled_ || frames_.empty()) return false;
    scheduled_ = true;
    return true;
  }

  // Drops what is queued and every later frame.
  void close() {
    std::vector<frame_buffer_t> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    dropped.swap(frames_);
  }

 private:
  std::mutex mutex_;
  std::vector<frame_buffer_t> frames_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace network
