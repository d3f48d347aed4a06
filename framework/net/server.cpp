#include "framework/net/server.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <unordered_set>
#include <utility>

#include <google/protobuf/message.h>

#include "framework/logger/write_log.h"
#include "framework/net/endpoint_state.h"
#include "framework/net/server_context.h"
#include "framework/pb/codec.h"
#include "framework/pb/text_form.h"

namespace tapir::pb {

namespace {

using line_clock = network::line_limiter_t::clock;

}  // namespace

struct server_t::impl : endpoint_state_t<network::server_context_t> {
  impl(std::string name_, log_callback_t log_, debug_enabled_fn_t debug_, handler_table_t* table_)
      : endpoint_state_t("server", std::move(name_), std::move(log_), std::move(debug_), table_) {}

  // Whether a line about one more bad frame of session is written; first
  // the count of such lines held back in a second that is over.
  bool admit_bad_frame_line(const network::session_ptr_t& session) {
    network::line_limiter_t& lines = session->bad_frame_lines();
    const bool was_holding = lines.holding();
    std::uint64_t ended = 0;
    const bool write = lines.admit(line_clock::now(), ended);
    report_held(session, ended);
    if (!was_holding && lines.holding()) {
      std::lock_guard<std::mutex> lock(holding_mutex);
      holding.insert(session);
    }
    return write;
  }

  // Logs what session held back; it holds nothing any more.
  void report_held(const network::session_ptr_t& session, std::uint64_t held) {
    if (held == 0) return;
    {
      std::lock_guard<std::mutex> lock(holding_mutex);
      holding.erase(session);
    }
    log_held(*session, held);
  }

  void log_held(const network::session_t& session, std::uint64_t held) {
    if (held == 0) return;
    write_log(log, logger::error, "server[%s %d] session[%s] %u bad frame lines not written", name,
              port, session.remote_address, held);
  }

  // Open sessions get no close call: what they held back is logged here,
  // once the I/O threads that touch their limiters are joined.
  void stop() {
    transport.stop();
    std::unordered_set<network::session_ptr_t> open;
    {
      std::lock_guard<std::mutex> lock(holding_mutex);
      open.swap(holding);
    }
    for (const auto& session : open) log_held(*session, session->bad_frame_lines().take());
  }

  // Only the sessions holding back bad-frame lines not logged yet, so that a
  // stop can still log them; a session leaves once its count is logged.
  // Changed on every I/O thread.
  std::mutex holding_mutex;
  std::unordered_set<network::session_ptr_t> holding;
};

server_t::server_t(std::string name, log_callback_t log, debug_enabled_fn_t debug_enabled)
    : impl_(std::make_unique<impl>(std::move(name), std::move(log), std::move(debug_enabled),
                                   &handler_table)) {}

server_t::~server_t() {
  // Handlers may still run on the I/O threads; end them before the table goes.
  impl_->stop();
}

bool server_t::start(std::uint16_t port, session_callback_t on_session_connected,
                     session_callback_t on_session_closed, std::uint8_t io_threads) {
  impl& d = *impl_;
  d.transport.set_callbacks(
      std::move(on_session_connected),
      [&d, closed = std::move(on_session_closed)](network::session_ptr_t session) {
        // Bad-frame lines held back are counted in the log before the
        // session goes.
        d.report_held(session, session->bad_frame_lines().take());
        if (closed) closed(std::move(session));
      });
  d.transport.frame_fn = [this](const network::session_ptr_t& session, const char* frame,
                                std::uint32_t length) { on_frame(session, frame, length); };
  d.transport.overflow_fn = [&d](const network::session_ptr_t& session, std::size_t queued) {
    write_log(d.log, logger::error, "server[%s %d] session[%s] closed: %u bytes wait unsent",
              d.name, d.port, session->remote_address, queued);
  };
  d.port = port;
  write_log(d.log, logger::info, "start server[%s %d]...", d.name, d.port);
  return d.transport.listen(port, io_threads);
}

bool server_t::send(const session_ptr_t& session, const message_ptr_t& message) {
  if (!session || !message) return false;
  network::frame_buffer_t frame;
  if (!encode(session, message, frame)) return false;
  session->send(std::move(frame));
  return true;
}

bool server_t::encode(const session_ptr_t& session, const message_ptr_t& message,
                      network::frame_buffer_t& frame) {
  try {
    frame_writer_t writer;
    writer.write_message(*message);
    frame = finish_frame(writer);
    return true;
  } catch (const std::exception& e) {
    write_log(impl_->log, logger::error, "send session[%s] message[%s] error[%s]",
              session->remote_address, message->GetTypeName(), e.what());
    return false;
  }
}

void server_t::stop() { impl_->stop(); }

void server_t::on_frame(const session_ptr_t& session, const char* frame, std::uint32_t length) {
  if (!frame || !session) return;
  impl& d = *impl_;
  // Lines held back in a second that is over are counted at the session's
  // next frame, whatever it is.
  d.report_held(session, session->bad_frame_lines().take_ended_now());
  try {
    // The bytes are the transport's read buffer: decode them completely here.
    frame_reader_t reader(frame, length);
    message_ptr_t message;
    reader.read_message(message, d.prototypes);
    if (d.debug_wanted()) {
      write_log(d.log, logger::debug, "server[%s] recv session[%s] message[%s %s]", d.name,
                session->remote_address, message->GetTypeName(),
                tapir::pb::one_line_text(*message));
    }
    message_ptr_t reply = d.table->dispatch(session, message);
    if (reply) send(session, reply);
  } catch (const std::exception& e) {
    // A peer sending nothing else must not fill the disk: a few lines a
    // second per session, the rest counted.
    if (d.admit_bad_frame_line(session)) {
      write_log(d.log, logger::error, "server[%s %d] handle session[%s] message error[%s]", d.name,
                d.port, session->remote_address, e.what());
    }
  } catch (...) {
    if (d.admit_bad_frame_line(session)) {
      write_log(d.log, logger::error, "server[%s %d] handle session[%s] unknown error", d.name,
                d.port, session->remote_address);
    }
  }
}

}  // namespace tapir::pb
