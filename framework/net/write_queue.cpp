#include "framework/net/write_queue.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <climits>

namespace network {

namespace {

// Frames gathered into one system call (the system's own limit); a longer
// queue takes several.
constexpr std::size_t gather_max = IOV_MAX;

}  // namespace

write_queue_t::write_queue_t(std::size_t limit, overflow_t overflow)
    : limit_(limit), overflow_(overflow) {}

write_queue_t::push_result write_queue_t::push(frame_buffer_t frame, std::size_t* queued_bytes) {
  drop_t dropped;
  const push_result result = push(std::move(frame), dropped);
  if (result == push_result::overflow && queued_bytes) *queued_bytes = dropped.bytes;
  return result;
}

write_queue_t::push_result write_queue_t::push(frame_buffer_t frame, drop_t& dropped,
                                               std::uint64_t* connection) {
  // An empty frame would make the writer loop for ever on writes of nothing.
  if (!frame || frame->empty()) return push_result::queued;
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return push_result::dropped;
  if (frame->size() > limit_ - queued_bytes_) {
    if (overflow_ == overflow_t::detach && !attached_) {
      return overflow_waiting(std::move(frame), dropped);
    }
    dropped = take_all();
    ++dropped.frames;
    if (overflow_ == overflow_t::close) {
      closed_ = true;
    } else {
      // Nothing more goes to that connection: a frame cut short there must
      // not be followed by another.
      attached_ = false;
      fd_ = -1;
    }
    return push_result::overflow;
  }
  queued_bytes_ += frame->size();
  if (preparing_ && std::this_thread::get_id() == preparer_) {
    frames_.insert(frames_.begin() + static_cast<std::ptrdiff_t>(prepared_++), std::move(frame));
  } else {
    frames_.push_back(std::move(frame));
  }
  if (writing_ || !attached_) return push_result::queued;
  writing_ = true;
  if (connection) *connection = connection_;
  return push_result::write_now;
}

write_queue_t::push_result write_queue_t::overflow_waiting(frame_buffer_t frame, drop_t& dropped) {
  // No connection takes frames: only what waits for the next one goes. What
  // the preparing thread has put first (the new connection's announcement)
  // stays, and so does its own frame when it fits then; the descriptor of
  // the connection being set up is kept.
  const std::size_t keep = preparing_ ? prepared_ : 0;
  dropped = drop_t{};
  while (frames_.size() > keep) {
    dropped.bytes += frames_.back()->size();
    queued_bytes_ -= frames_.back()->size();
    frames_.pop_back();
    ++dropped.frames;
  }
  const bool preparer = preparing_ && std::this_thread::get_id() == preparer_;
  if (preparer && frame->size() <= limit_ - queued_bytes_) {
    queued_bytes_ += frame->size();
    frames_.insert(frames_.begin() + static_cast<std::ptrdiff_t>(prepared_++), std::move(frame));
  } else {
    ++dropped.frames;
  }
  return push_result::overflow;
}

write_queue_t::flush_result write_queue_t::flush(std::error_code& ec, std::uint64_t* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (connection) *connection = connection_;
  for (;;) {
    if (closed_ || !attached_ || frames_.empty()) {
      writing_ = false;
      return flush_result::done;
    }
    iovec gather[gather_max];
    std::size_t count = 0;
    std::size_t offered = 0;
    for (auto it = frames_.begin(); it != frames_.end() && count < gather_max; ++it, ++count) {
      const std::size_t skip = count == 0 ? head_written_ : 0;
      gather[count].iov_base = (*it)->data() + skip;
      gather[count].iov_len = (*it)->size() - skip;
      offered += gather[count].iov_len;
    }
    ssize_t written = -1;
    if (fd_ >= 0) {
      msghdr message{};
      message.msg_iov = gather;
      message.msg_iovlen = count;
      do {
        written = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      } while (written < 0 && errno == EINTR);
    } else {
      errno = EBADF;
    }
    if (written < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return flush_result::blocked;
      ec = std::error_code(errno, std::system_category());
      return flush_result::failed;
    }
    auto left = static_cast<std::size_t>(written);
    queued_bytes_ -= left;
    while (left > 0) {
      const std::size_t rest = frames_.front()->size() - head_written_;
      if (left < rest) {
        head_written_ += left;
        break;
      }
      left -= rest;
      head_written_ = 0;
      frames_.pop_front();
    }
    // A short write means the socket's buffer is full: the next try would
    // only be refused.
    if (static_cast<std::size_t>(written) < offered) return flush_result::blocked;
  }
}

bool write_queue_t::give_up(const std::error_code& failure, std::uint64_t connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || !attached_ || fd_ < 0) return false;
  if (connection != 0 && connection != connection_) return false;
  if (!failure_) failure_ = failure;
  // Under the lock: the socket is closed only after close() or detach(), so
  // the descriptor is still this connection's. Neither side of it is used
  // again: the peer sees the end at once, and the pending read completes.
  ::shutdown(fd_, SHUT_RDWR);
  return true;
}

bool write_queue_t::attach(int fd) {
  prepare(fd, connection_ + 1);
  return open();
}

void write_queue_t::prepare(int fd, std::uint64_t connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  fd_ = fd;
  connection_ = connection;
  attached_ = false;
  // A writer of an earlier connection whose write never ran (a deferred
  // write that threw) must not keep this one from being written.
  writing_ = false;
  failure_ = std::error_code();
  preparing_ = true;
  preparer_ = std::this_thread::get_id();
  prepared_ = 0;
}

bool write_queue_t::open() {
  std::lock_guard<std::mutex> lock(mutex_);
  preparing_ = false;
  if (closed_) return false;
  attached_ = true;
  if (writing_ || frames_.empty()) return false;
  writing_ = true;
  return true;
}

write_queue_t::drop_t write_queue_t::detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  drop_t dropped;
  if (attached_) dropped = take_all();
  dropped.failure = failure_;
  failure_ = std::error_code();
  attached_ = false;
  preparing_ = false;
  // Whoever was writing writes nothing more here; the next connection
  // starts with no writer.
  writing_ = false;
  fd_ = -1;
  return dropped;
}

write_queue_t::drop_t write_queue_t::drop_waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  drop_t dropped = take_all();
  dropped.connection = 0;
  return dropped;
}

write_queue_t::drop_t write_queue_t::take_all() {
  drop_t dropped{frames_.size(), queued_bytes_, attached_ ? connection_ : 0, {}};
  frames_.clear();
  queued_bytes_ = 0;
  head_written_ = 0;
  prepared_ = 0;
  return dropped;
}

std::error_code write_queue_t::close() {
  std::deque<frame_buffer_t> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  attached_ = false;
  preparing_ = false;
  fd_ = -1;
  dropped.swap(frames_);
  queued_bytes_ = 0;
  head_written_ = 0;
  prepared_ = 0;
  return failure_;
}

}  // namespace network
