#include "framework/net/connector.h"

#include <exception>
#include <utility>

#include <google/protobuf/message.h>

#include "framework/logger/write_log.h"
#include "framework/net/client_context.h"
#include "framework/net/endpoint_state.h"
#include "framework/net/line_limiter.h"
#include "framework/pb/codec.h"
#include "framework/pb/text_form.h"
#include "protobuf/common.pb.h"

namespace tapir::pb {

namespace {

constexpr std::int64_t heartbeat_interval = 30;          // seconds
constexpr std::int64_t connect_timeout = 50'000'000;     // 5 s in 100-ns units

}  // namespace

struct connector_t::impl : endpoint_state_t<network::client_context_t> {
  impl(std::string name_, log_callback_t log_, debug_enabled_fn_t debug_, handler_table_t* table_)
      : endpoint_state_t("connector", std::move(name_), std::move(log_), std::move(debug_), table_) {}

  std::string host;
  // Lines about bad frames from the main server (I/O thread only).
  network::line_limiter_t bad_frame_lines;

  // The I/O thread has been joined by now: what is still held back is told.
  ~impl() { report_held(bad_frame_lines.take()); }

  // Whether a line about one more bad frame is written; first the count of
  // such lines held back in a second that is over.
  bool admit_bad_frame_line() {
    std::uint64_t ended = 0;
    const bool write = bad_frame_lines.admit(network::line_limiter_t::clock::now(), ended);
    report_held(ended);
    return write;
  }

  void report_held(std::uint64_t held) {
    if (held == 0) return;
    write_log(log, logger::error, "connector[%s %s %d] %u bad frame lines not written", name, host,
              port, held);
  }
};

connector_t::connector_t(std::string name, log_callback_t log, debug_enabled_fn_t debug_enabled)
    : impl_(std::make_unique<impl>(std::move(name), std::move(log), std::move(debug_enabled),
                                   &handler_table)) {}

connector_t::~connector_t() {
  // Handlers may still run on the I/O thread; end it before the table goes.
  impl_->transport.stop();
}

bool connector_t::start(const std::string& host, std::uint16_t port,
                        connect_callback_t on_connected, connect_callback_t on_disconnected) {
  impl& d = *impl_;
  d.host = host;
  d.port = port;
  write_log(d.log, logger::info, "[%s] connect server[%s %d]...", d.name, d.host, d.port);
  // Every lost link leads to a reconnect.
  d.transport.set_callbacks(std::move(on_connected),
                            [&d, on_disconnected = std::move(on_disconnected)] {
                              // Bad-frame lines held back are counted in the
                              // log before the link goes (I/O thread).
                              d.report_held(d.bad_frame_lines.take());
                              if (on_disconnected) on_disconnected();
                              return true;
                            });
  d.transport.set_loss_callbacks(
      [&d](std::size_t unsent_bytes) {
        write_log(d.log, logger::error, "connector[%s] closed: %u bytes wait unsent", d.name,
                  unsent_bytes);
      },
      [&d](std::size_t frames) {
        write_log(d.log, logger::error, "connector[%s] dropped: %u frames unsent", d.name, frames);
      });
  d.transport.start_timer(heartbeat_interval, &connector_t::make_heartbeat_frame);
  write_log(d.log, logger::info, "start connector[%s %s %d]...", d.name, d.host, d.port);
  return d.transport.connect(
      d.host, d.port,
      [this](const char* frame, std::uint32_t length) { on_frame(frame, length); },
      connect_timeout);
}

bool connector_t::send_msg(const message_ptr_t& message) {
  if (!message) return false;
  if (impl_->debug_wanted()) {
    write_log(impl_->log, logger::debug, "send_msg:%s", tapir::pb::one_line_text(*message));
  }
  return send(message);
}

bool connector_t::send(const message_ptr_t& message) {
  if (!message) return false;
  try {
    frame_writer_t writer;
    writer.write_message(*message);
    impl_->transport.send(finish_frame(writer));
    return true;
  } catch (const std::exception& e) {
    write_log(impl_->log, logger::error, "connector[%s] send message[%s] error[%s]", impl_->name,
              message->GetTypeName(), e.what());
    return false;
  }
}

void connector_t::stop() {
  impl& d = *impl_;
  write_log(d.log, logger::info, "stop connector[%s %s %d]...", d.name, d.host, d.port);
  d.transport.stop();
}

void connector_t::on_frame(const char* frame, std::uint32_t length) {
  if (!frame) return;
  impl& d = *impl_;
  // Lines held back in a second that is over are counted at the next frame,
  // whatever it is: a link may stay up for days.
  d.report_held(d.bad_frame_lines.take_ended_now());
  try {
    frame_reader_t reader(frame, length);
    message_ptr_t message;
    reader.read_message(message, d.prototypes);
    if (d.debug_wanted()) {
      write_log(d.log, logger::debug, "connector[%s] recv message[%s %s]", d.name,
                message->GetTypeName(), tapir::pb::one_line_text(*message));
    }
    message_ptr_t reply = d.table->dispatch(session_ptr_t(), message);
    if (reply) send(reply);
  } catch (const std::exception& e) {
    if (d.admit_bad_frame_line()) {
      write_log(d.log, logger::error, "connector[%s] handle message error[%s]", d.name, e.what());
    }
  } catch (...) {
    if (d.admit_bad_frame_line()) {
      write_log(d.log, logger::error, "connector[%s] handle unknown error", d.name);
    }
  }
}

network::frame_buffer_t connector_t::make_heartbeat_frame() {
  heartbeat message;
  frame_writer_t writer;
  writer.write_message(message);
  return finish_frame(writer);
}

}  // namespace tapir::pb
