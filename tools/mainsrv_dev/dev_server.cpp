#include "tools/mainsrv_dev/dev_server.h"

#include <atomic>
#include <utility>

#include <google/protobuf/text_format.h>

#include "framework/net/server.h"
#include "framework/net/session.h"
#include "protobuf/common.pb.h"

namespace tapir::dev {

namespace {

// Enough for the two services and a few terminals or tools at once.
constexpr std::uint8_t io_thread_count = 4;

// The one-line text form, with UTF-8 texts left readable instead of escaped
// byte by byte (other bytes, such as GBK texts, stay escaped).
std::string one_line(const google::protobuf::Message& message) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  printer.SetUseUtf8StringEscaping(true);
  std::string text;
  printer.PrintToString(message, &text);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

struct dev_server_t::impl {
  impl(samples_t samples_, line_printer_t& printer_)
      : samples(std::move(samples_)),
        printer(printer_),
        server("mainsrv-dev", [this](logger::level_t level, const std::string& text) {
          // The endpoint's debug lines repeat what print() shows; when
          // stopping, each I/O thread reports its end as an error.
          if (level >= logger::info && !stopping) printer.notice(text);
        }) {
    server.handler_table.reg_handler<::session_type>(
        [this](const pb::session_ptr_t& session, const std::shared_ptr<::session_type>& m) {
          return on_session_type(session, m);
        });
    server.handler_table.reg_handler<arena::report_rewards_req>(
        [this](const pb::session_ptr_t& session,
               const std::shared_ptr<arena::report_rewards_req>& m) {
          return on_report_rewards(session, m);
        });
    server.handler_table.set_default_handler(
        [this](const pb::session_ptr_t& session, const pb::message_ptr_t& m) { print(session, *m); });
  }

  // "<session address> <full type name> <one-line text form>"; the
  // address alone, as the server's own lines name a session.
  void print(const pb::session_ptr_t& session, const google::protobuf::Message& message) {
    std::string line = session->remote_address + " " + message.GetTypeName();
    std::string text = one_line(message);
    if (!text.empty()) line += " " + text;
    printer.message(line);
  }

  // A service announces itself after every connect: hand it what the real
  // main server would, in the order a fresh login gets it.
  pb::message_ptr_t on_session_type(const pb::session_ptr_t& session,
                                    const std::shared_ptr<::session_type>& message) {
    print(session, *message);
    switch (message->type()) {
      case arena_session:
        server.send(session, samples.basic_config);
        server.send(session, samples.activilys);
        server.send(session, samples.center_user_login);
        break;
      case console_session:
        server.send(session, samples.netbar_info);
        break;
      default:
        break;
    }
    return nullptr;
  }

  // Every prize is granted: the answer carries the whole request back.
  pb::message_ptr_t on_report_rewards(const pb::session_ptr_t& session,
                                      const std::shared_ptr<arena::report_rewards_req>& request) {
    print(session, *request);
    auto ack = std::make_shared<arena::report_rewards_ack>();
    *ack->mutable_ack() = *request;
    ack->set_rewards_name(request->rewards_name());
    return ack;
  }

  samples_t samples;
  line_printer_t& printer;
  std::atomic<bool> stopping{false};
  // Last, so it stops before the samples and the printer go.
  pb::server_t server;
};

dev_server_t::dev_server_t(samples_t samples, line_printer_t& printer)
    : impl_(std::make_unique<impl>(std::move(samples), printer)) {}

dev_server_t::~dev_server_t() {
  // The server stops with the impl; its I/O threads' end is no news.
  impl_->stopping = true;
}

bool dev_server_t::start(std::uint16_t port) {
  return impl_->server.start(port, nullptr, nullptr, io_thread_count);
}

void dev_server_t::stop() {
  impl_->stopping = true;
  impl_->server.stop();
}

}  // namespace tapir::dev
