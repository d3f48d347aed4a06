#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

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
//
// A queue that outlives its connections (a client's) goes through them one
// after another: prepare(fd, n) for a new one, open() once what must come
// first is queued, detach() when it is lost. In between, frames wait for the
// next connection.
//
// A writer that cannot go on (handing the rest over to the I/O thread threw)
// calls give_up(): the connection is shut down, so that its reader finds it
// ended and ends it in turn, and the failure is kept for the reader to tell.
class write_queue_t {
 public:
  enum class push_result {
    queued,     // someone else writes it (or the socket is not usable yet);
                // also an empty frame, which queues nothing
    write_now,  // the caller is the writer now and must flush
    dropped,    // the queue is closed
    overflow,   // the frame would pass the limit: what waited is dropped
  };
  enum class flush_result {
    done,     // nothing left to write; the caller is no longer the writer
    blocked,  // the socket takes no more now; the caller is still the writer
    failed,   // the write failed (error given); nothing was dropped and the
              // caller is still the writer
  };
  // What passing the limit does besides dropping what waits.
  enum class overflow_t {
    close,   // the queue refuses every later frame (the connection ends)
    detach,  // the connection is given up; later frames wait for the next
  };

  // Frames given up at once.
  struct drop_t {
    std::size_t frames = 0;
    // Their bytes not yet written.
    std::size_t bytes = 0;
    // The connection they were queued for (its number from prepare), or 0
    // when none was open for writing.
    std::uint64_t connection = 0;
    // Why a writer gave that connection up (detach only); empty when none did.
    std::error_code failure;
  };

  // limit: most bytes that may wait.
  explicit write_queue_t(std::size_t limit = std::numeric_limits<std::size_t>::max(),
                         overflow_t overflow = overflow_t::close);

  // Queues a whole frame. On overflow, queued_bytes (when given) receives
  // the bytes that were waiting, and dropped (when given) what was dropped,
  // the refused frame counted among the frames. With overflow_t::detach and
  // no connection open for writing, only the frames waiting for the next
  // one are dropped (dropped.connection is 0): those prepare()'s thread put
  // first stay, and a frame of that thread is still queued when it fits
  // once the others are gone (it is then not counted). When the caller
  // becomes the writer, connection (when given) receives the number of the
  // connection it writes.
  push_result push(frame_buffer_t frame, std::size_t* queued_bytes = nullptr);
  push_result push(frame_buffer_t frame, drop_t& dropped, std::uint64_t* connection = nullptr);

  // Writer only: writes what the socket takes without blocking. connection
  // (when given) receives the number of the connection written (the one
  // that failed, on failure).
  flush_result flush(std::error_code& ec, std::uint64_t* connection = nullptr);

  // Writer only, when it cannot go on: shuts the connection it writes down
  // (connection: its number; 0 for the one open now) and keeps failure for
  // detach() or close() to return. The writer's role stays taken, so nothing
  // more is written there; the connection's reader finds it ended and ends
  // it. False, and nothing done, when that connection is no longer open for
  // writing (it was lost or closed meanwhile).
  bool give_up(const std::error_code& failure, std::uint64_t connection = 0);

  // The socket frames go to from now on, usable at once (a server session's
  // one connection). True when frames wait and nobody writes: the caller is
  // then the writer.
  bool attach(int fd);

  // A new connection, numbered by the caller, not written yet: until open(),
  // what this thread pushes goes before the frames already waiting, in its
  // own order; other threads' frames queue behind. No writer is left over
  // from an earlier connection.
  void prepare(int fd, std::uint64_t connection);
  // Writing starts; true when the caller is the writer now and must flush.
  bool open();
  // The connection is lost: returns once no write uses it. When it was open,
  // what waits for it is dropped and returned; when it was not (already
  // given up), the frames waiting are kept for the next one. Whoever was the
  // writer is no longer.
  drop_t detach();
  // Drops and returns what waits for a connection that did not come.
  drop_t drop_waiting();

  // Drops what waits and every later frame; returns once no write uses the
  // socket any more. Returns why a writer gave the connection up, if one did.
  std::error_code close();

 private:
  // Empties the queue into the returned drop (lock held).
  drop_t take_all();
  // Overflow while no connection is open for writing (lock held).
  push_result overflow_waiting(frame_buffer_t frame, drop_t& dropped);

  std::mutex mutex_;
  std::deque<frame_buffer_t> frames_;
  // Bytes of the first frame already written.
  std::size_t head_written_ = 0;
  std::size_t queued_bytes_ = 0;
  const std::size_t limit_;
  const overflow_t overflow_;
  int fd_ = -1;
  std::uint64_t connection_ = 0;
  // Frames go to the socket (otherwise they only wait).
  bool attached_ = false;
  bool writing_ = false;
  bool closed_ = false;
  // Kept by give_up() for the connection's reader.
  std::error_code failure_;
  // Between prepare() and open(): the preparing thread's frames go first.
  bool preparing_ = false;
  std::thread::id preparer_;
  std::size_t prepared_ = 0;
};

}  // namespace network
