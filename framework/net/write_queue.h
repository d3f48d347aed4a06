#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>

#include "framework/net/frame_buffer.h"

namespace network {

// The frames waiting to go out on one connection, and who writes them.
//
// Any thread may push. The thread whose push finds nobody writing becomes
// the writer and calls flush() itself: a non-blocking gathered write of
// everything queued, done under the queue's lock, so that frames never
// interleave on the stream and the socket is never closed under a write.
// Only what the socket does not take at once (or a failure) is left for the
// connection's I/O thread, which keeps the writer's role until it is done.
//
//   switch (queue.push(frame)) {
//     case push_result::write_now: if (queue.flush(ec) == flush_result::blocked) ...
//     ...
//   }
class write_queue_t {
 public:
  enum class push_result {
    queued,     // someone else writes it (or the socket is not usable yet)
    write_now,  // the caller is the writer now and must flush
    dropped,    // the queue is closed
    overflow,   // the frame would pass the limit: the queue is closed now
  };
  enum class flush_result {
    done,     // nothing left to write; the caller is no longer the writer
    blocked,  // the socket takes no more now; the caller is still the writer
    failed,   // the write failed (error given); the frames it carried are
              // dropped and the caller is still the writer
  };

  // limit: most bytes that may wait; a push past it closes the queue.
  explicit write_queue_t(std::size_t limit = std::numeric_limits<std::size_t>::max());

  // Queues a whole frame. On overflow, queued_bytes (when given) receives
  // the bytes that were waiting.
  push_result push(frame_buffer_t frame, std::size_t* queued_bytes = nullptr);

  // Writer only: writes what the socket takes without blocking.
  flush_result flush(std::error_code& ec);

  // The socket frames go to from now on (-1: none, writes fail). The first
  // call also makes the queue usable: until then frames only wait. True
  // when frames wait and nobody writes: the caller is then the writer.
  bool attach(int fd);
  // Changes the socket while writes may be in progress: returns once no
  // write uses the old one.
  void set_fd(int fd);

  // Drops what waits and every later frame; returns once no write uses the
  // socket any more.
  void close();

 private:
  std::mutex mutex_;
  std::deque<frame_buffer_t> frames_;
  // Bytes of the first frame already written.
  std::size_t head_written_ = 0;
  std::size_t queued_bytes_ = 0;
  const std::size_t limit_;
  int fd_ = -1;
  bool attached_ = false;
  bool writing_ = false;
  bool closed_ = false;
};

}  // namespace network
