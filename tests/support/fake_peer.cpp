/*
 * Test peers that speak the framed protobuf protocol over TCP. fake_server_t listens on a port,
 * tracks connected sessions, stores a copy of each message it receives in its inbox and can answer
 * through an optional auto-reply function. fake_client_t connects to a port, reads frames on its
 * own thread into its inbox and writes frames or raw bytes. inbox_t holds received messages behind
 * a mutex and a condition variable, so a test thread can wait for a count of messages while
 * network threads add them.
 */
#include "tests/support/fake_peer.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <sstream>

#include "framework/net/callbacks.h"
#include "framework/net/server.h"
#include "framework/net/session.h"
#include "framework/pb/codec.h"
#include "tests/support/frame_round_trip.h"

namespace test_support {

namespace {

// New plus CopyFrom gives an object separate from the delivered message, so what the inbox holds
// does not change with the message it was copied from.
tapir::pb::message_ptr_t copy_of(const tapir::pb::message_ptr_t& message) {
  tapir::pb::message_ptr_t copy(message->New());
  copy->CopyFrom(*message);
  return copy;
}

}  // namespace

// --- inbox_t ---------------------------------------------------------------

void inbox_t::add(received_t item) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(item));
  }
  // Waiters are woken after the lock is dropped, so they can take it straight away to recount.
  changed_.notify_all();
}

bool inbox_t::wait_for(const std::string& type, std::size_t n, milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate counts matching items on each wake-up; false means fewer than n of that type
  // arrived within the timeout.
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t found = 0;
    for (const auto& r : items_) found += r.type == type;
    return found >= n;
  });
}

bool inbox_t::wait_total(std::size_t n, milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return items_.size() >= n; });
}

std::size_t inbox_t::count(const std::string& type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t found = 0;
  for (const auto& r : items_) found += r.type == type;
  return found;
}

std::vector<received_t> inbox_t::all() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_;
}

std::vector<received_t> inbox_t::of_type(const std::string& type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<received_t> out;
  for (const auto& r : items_)
    if (r.type == type) out.push_back(r);
  return out;
}

void inbox_t::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  items_.clear();
}

// --- fake_server_t ---------------------------------------------------------

fake_server_t::fake_server_t(std::uint16_t port) {
  // Each log line is the numeric level, a space and the text, kept for log_lines.
  server_ = std::make_unique<tapir::pb::server_t>(
      "fake server", [this](logger::level_t level, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.push_back(std::to_string(static_cast<int>(level)) + " " + text);
      });
  // The default handler receives every message, whatever its type, so the fake server needs no
  // per-type handlers.
  server_->handler_table.set_default_handler(
      [this](const tapir::pb::session_ptr_t& session, const tapir::pb::message_ptr_t& message) {
        on_message(session, message);
      });
  // The connect callback records each new session; the disconnect callback removes it. The last
  // argument is passed to start as it stands.
  listening_ = server_->start(
      port,
      [this](network::session_ptr_t session) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          sessions_.push_back(session);
          // accepted_ counts every connection ever taken, while sessions_ holds only those still
          // open.
          ++accepted_;
        }
        changed_.notify_all();
      },
      [this](network::session_ptr_t session) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // Only the first matching entry is removed; sessions are compared by pointer.
          for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
            if (*it == session) {
              sessions_.erase(it);
              break;
            }
          }
        }
        changed_.notify_all();
      },
      1);
}

fake_server_t::~fake_server_t() {
  server_->stop();
  // Sessions must go while their I/O service still exists.
  std::vector<std::shared_ptr<network::session_t>> sessions;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions.swap(sessions_);
  }
  // The sessions are released outside the lock, before server_ is reset.
  sessions.clear();
  inbox.clear();
  server_.reset();
}

void fake_server_t::on_message(const std::shared_ptr<network::session_t>& session,
                               const tapir::pb::message_ptr_t& message) {
  // The request is stored before any reply is sent, so a test waiting on the inbox sees it even
  // when no reply is set.
  inbox.add(received_t{message->GetTypeName(), copy_of(message), session});
  reply_fn_t fn;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The function is copied under the lock and called outside it, so set_auto_reply can run
    // meanwhile and the function may call back into the server's locked methods.
    fn = reply_fn_;
  }
  if (!fn) return;
  // A null reply means this message gets no answer.
  if (auto reply = fn(message)) server_->send(session, reply);
}

std::size_t fake_server_t::session_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_.size();
}

std::size_t fake_server_t::accepted_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

bool fake_server_t::wait_sessions(std::size_t n, milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return sessions_.size() >= n; });
}

// The last entry is the most recently accepted session still open; false when none is open.
bool fake_server_t::send_to_last(const tapir::pb::message_ptr_t& message) {
  std::shared_ptr<network::session_t> last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sessions_.empty()) return false;
    last = sessions_.back();
  }
  return server_->send(last, message);
}

bool fake_server_t::send_raw_to_last(const std::string& bytes) {
  std::shared_ptr<network::session_t> last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sessions_.empty()) return false;
    last = sessions_.back();
  }
  // The bytes go out as they are, without framing, so tests can send malformed frames; true only
  // means the bytes were handed to the session.
  last->send(std::make_shared<std::vector<char>>(bytes.begin(), bytes.end()));
  return true;
}

std::size_t fake_server_t::send_to_all(const tapir::pb::message_ptr_t& message) {
  std::vector<std::shared_ptr<network::session_t>> sessions;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A snapshot lets sends run without holding the lock.
    sessions = sessions_;
  }
  std::size_t sent = 0;
  // Counts the sends that reported success, so the result can be below the number of sessions.
  for (const auto& s : sessions) sent += server_->send(s, message);
  return sent;
}

bool fake_server_t::reply_to(const received_t& request, const tapir::pb::message_ptr_t& message) {
  // The session is held weakly; false when it has since closed.
  auto session = request.session.lock();
  return session && server_->send(session, message);
}

void fake_server_t::set_auto_reply(reply_fn_t fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  reply_fn_ = std::move(fn);
}

std::vector<std::string> fake_server_t::log_lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

// --- fake_client_t ---------------------------------------------------------

struct fake_client_t::impl {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  std::mutex write_mutex;
  std::thread reader;
  // Set by connect and cleared by the reader when the connection ends or by close; send_raw checks
  // it.
  std::atomic<bool> connected{false};
  // Counts frames with an impossible length or a body that would not decode.
  std::atomic<std::size_t> bad_frames{0};
  mutable std::mutex state_mutex;
  mutable std::condition_variable state_changed;

  void read_loop(inbox_t& inbox);
  void set_closed() {
    {
      std::lock_guard<std::mutex> lock(state_mutex);
      // The flag is cleared under state_mutex, so wait_closed cannot check the predicate and then
      // miss this notification.
      connected = false;
    }
    state_changed.notify_all();
  }
};

void fake_client_t::impl::read_loop(inbox_t& inbox) {
  for (;;) {
    // Each frame is read in two steps: a fixed-size header, then the rest of the length it gives.
    auto frame = std::make_shared<network::buffer_t>(tapir::pb::frame_header_size());
    asio::error_code ec;
    asio::read(socket, asio::buffer(*frame), ec);
    if (ec) break;
    // The length counts the header too: with a header of H bytes and a length of L, L minus H more
    // bytes follow.
    const std::uint32_t length = tapir::pb::frame_length_from_header(frame->data());
    // A length shorter than the header or at the limit cannot be framed safely, so reading stops
    // and the connection is treated as closed.
    if (length < frame->size() || length >= network::frame_length_limit) {
      ++bad_frames;
      break;
    }
    const std::size_t header = frame->size();
    frame->resize(length);
    asio::read(socket, asio::buffer(frame->data() + header, length - header), ec);
    if (ec) break;
    try {
      const tapir::pb::message_ptr_t message = decode_frame(frame);
      // Client-side items carry no session.
      inbox.add(received_t{message->GetTypeName(), message, {}});
    } catch (const std::exception&) {
      // A body that fails to decode is counted, and reading goes on with the next frame.
      ++bad_frames;
    }
  }
  // Reached on any read error, including the shutdown done by close.
  set_closed();
}

fake_client_t::fake_client_t() : impl_(std::make_unique<impl>()) {}

fake_client_t::~fake_client_t() { close(); }

bool fake_client_t::connect(std::uint16_t port) {
  // Ends any earlier connection and joins its reader before the socket is reused.
  close();
  asio::error_code ec;
  impl_->socket.connect(
      asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  if (ec) {
    impl_->socket.close(ec);
    return false;
  }
  // Disables Nagle's algorithm so small frames go out at once; a failure here is ignored.
  impl_->socket.set_option(asio::ip::tcp::no_delay(true), ec);
  // Set before the reader starts, so a connection that closes at once still ends with the flag
  // cleared by set_closed.
  impl_->connected = true;
  // The reader uses this object, so close must join it before the client goes away.
  impl_->reader = std::thread([this] { impl_->read_loop(inbox); });
  return true;
}

bool fake_client_t::send(const tapir::pb::message_ptr_t& message) {
  // A null pointer sends nothing and returns false.
  return message && send(*message);
}

bool fake_client_t::send(const google::protobuf::Message& message) {
  return send_raw(frame_bytes(message));
}

bool fake_client_t::send_raw(const std::string& bytes) {
  if (!impl_->connected) return false;
  // Whole frames are written under the mutex, so frames from two threads never interleave on the
  // socket.
  std::lock_guard<std::mutex> lock(impl_->write_mutex);
  asio::error_code ec;
  asio::write(impl_->socket, asio::buffer(bytes), ec);
  return !ec;
}

bool fake_client_t::connected() const { return impl_->connected; }

bool fake_client_t::wait_closed(milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->state_mutex);
  return impl_->state_changed.wait_for(lock, timeout, [this] { return !impl_->connected; });
}

std::size_t fake_client_t::bad_frames() const { return impl_->bad_frames; }

void fake_client_t::close() {
  asio::error_code ec;
  // Wakes the blocked reader; the socket is closed only after it has gone.
  impl_->socket.shutdown(asio::socket_base::shutdown_both, ec);
  if (impl_->reader.joinable()) impl_->reader.join();
  // Closing only after the join keeps the reader from using a closed socket.
  impl_->socket.close(ec);
  // Cleared here as well, for the case where no reader ran.
  impl_->connected = false;
}

}  // namespace test_support
