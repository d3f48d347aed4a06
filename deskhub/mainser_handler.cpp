/*
 * Bridges the main server and the relay's local sessions. start builds the connector, registers
 * one handler per message type on its table and then connects, and on_connected announces the
 * relay as a console session. Each handler updates relay_data_t where consoles need cached state,
 * then fans out by session type through forward either the message itself or a fresh copy of the
 * cached state. Messages of unregistered types land in on_default_msg.
 */
#include "deskhub/mainser_handler.h"

#include "charge_svr.pb.h"
#include "client.pb.h"
#include "console.pb.h"
#include "core.pb.h"
#include "deskhub/relay_data.h"
#include "deskhub/stamp_realtime.h"
#include "framework/logger/write_log.h"
#include "framework/net/connector.h"
#include "framework/pb/text_form.h"

namespace tapir::deskhub {

namespace {

constexpr char connector_name[] = "core server connector";
constexpr char main_server_host[] = "127.0.0.1";
constexpr std::uint16_t main_server_port = 22201;

// The state values written into the cached server_status when the main server sends netbar info or
// rejects the login.
constexpr auto normal = console::server_status_state_type_normal;
constexpr auto disconnect = console::server_status_state_type_disconnect;

// "串号通知信息：%s" in code page 936, as the log has always carried it.
constexpr char imei_tip_format[] = "\xb4\xae\xba\xc5\xcd\xa8\xd6\xaa\xd0\xc5\xcf\xa2\xa3\xba%s";

using tapir::pb::message_ptr_t;

}  // namespace

struct mainser_handler_t::impl {
  relay_data_t* relay_data;
  log_callback_t log;
  std::function<bool()> debug_enabled;
  // Empty until set_forward is called; while it is empty, to drops every message without a log
  // line, so set_forward must come before start.
  forward_fn_t forward;
  // Created only by start; send_to_main and stop check it for null, so calling either before start
  // does nothing.
  std::unique_ptr<tapir::pb::connector_t> connector;

  impl(relay_data_t* data, log_callback_t log_fn, std::function<bool()> debug)
      : relay_data(data), log(std::move(log_fn)), debug_enabled(std::move(debug)) {}

  void to(remote_session_type type, const message_ptr_t& message) const {
    if (forward) forward(type, message);
  }

  bool start();
  void register_handlers();
  void on_connected();

  message_ptr_t on_logined_client_handler(const std::shared_ptr<console::online_info>& msg);
  message_ptr_t on_login_failed(const std::shared_ptr<failed>& msg);
  message_ptr_t on_netbar_info(const std::shared_ptr<core::netbar_info>& msg);
  message_ptr_t on_proxy_status(const std::shared_ptr<console::server_status>& msg);
  message_ptr_t on_http_svr_info(const std::shared_ptr<core::http_svr_info>& msg);
  message_ptr_t on_charge_data(const message_ptr_t& msg);
  message_ptr_t on_pc_info_map(const std::shared_ptr<client::pc_info_map>& msg);
  message_ptr_t on_imei_tip_msg(const std::shared_ptr<core::imei_tip_msg>& msg);
  void on_default_msg(const message_ptr_t& msg);
};

bool mainser_handler_t::impl::start() {
  write_log(log, logger::trace, "nomal_client connect main_ser...");
  // Handlers are registered before connector->start, so messages arriving right after the first
  // connect already find their handler.
  connector = std::make_unique<tapir::pb::connector_t>(connector_name, log, debug_enabled);
  register_handlers();
  // The second callback passed to the connector is left empty.
  return connector->start(
      main_server_host, main_server_port, [this] { on_connected(); }, [] {});
}

void mainser_handler_t::impl::register_handlers() {
  auto& table = connector->handler_table;
  table.reg_handler<console::online_info>([this](const std::shared_ptr<console::online_info>& m) {
    return on_logined_client_handler(m);
  });
  table.reg_handler<failed>(
      [this](const std::shared_ptr<failed>& m) { return on_login_failed(m); });
  table.reg_handler<core::netbar_info>(
      [this](const std::shared_ptr<core::netbar_info>& m) { return on_netbar_info(m); });
  table.reg_handler<console::server_status>(
      [this](const std::shared_ptr<console::server_status>& m) { return on_proxy_status(m); });
  table.reg_handler<core::http_svr_info>(
      [this](const std::shared_ptr<core::http_svr_info>& m) { return on_http_svr_info(m); });
  // Both the charge server's game runtime data and single pc_info messages go through
  // on_charge_data, that is, straight to recharge sessions without touching the cache.
  table.reg_handler<charge_svr::all_game_runtime_data>(
      [this](const std::shared_ptr<charge_svr::all_game_runtime_data>& m) {
        return on_charge_data(m);
      });
  table.reg_handler<client::pc_info>(
      [this](const std::shared_ptr<client::pc_info>& m) { return on_charge_data(m); });
  table.reg_handler<client::pc_info_map>(
      [this](const std::shared_ptr<client::pc_info_map>& m) { return on_pc_info_map(m); });
  table.reg_handler<core::imei_tip_msg>(
      [this](const std::shared_ptr<core::imei_tip_msg>& m) { return on_imei_tip_msg(m); });
  // Any message type not registered above, such as realtime_msg or push_official_announcement,
  // goes to on_default_msg.
  table.set_default_handler(
      [this](const tapir::pb::session_ptr_t&, const message_ptr_t& m) { on_default_msg(m); });
}

// After the first connect and after every reconnect: (re)announce ourselves.
void mainser_handler_t::impl::on_connected() {
  write_log(log, logger::info, "load data from main server...");
  auto announcement = std::make_shared<session_type>();
  announcement->set_type(console_session);
  connector->send_msg(announcement);
}

message_ptr_t mainser_handler_t::impl::on_logined_client_handler(
    const std::shared_ptr<console::online_info>& msg) {
  write_log(log, logger::trace,
            "tapir::deskhub::mainser_handler_t::impl::on_logined_client_handler");
  // Only the logged-in count comes from the main server. The online and total counts in the cached
  // online_info come from set_online_counts, so consoles get the merged cached copy rather than
  // msg itself.
  relay_data->set_loggin_client_num(msg->loggin_client_num());
  to(console_session, relay_data->get_online_info());
  return nullptr;
}

message_ptr_t mainser_handler_t::impl::on_login_failed(const std::shared_ptr<failed>& msg) {
  write_log(log, logger::info, "login return fail msg from mainser:%s", tapir::pb::one_line_text(*msg));
  relay_data->set_failed(*msg);
  relay_data->set_main_svr_state(disconnect);
  // Consoles first receive the status with main_svr_state already set to disconnect, then the
  // failure message. Recharge sessions get an empty netbar_info in place of real netbar data.
  to(console_session, relay_data->get_status());
  to(console_session, msg);
  to(recharge_session, std::make_shared<core::netbar_info>());
  return nullptr;
}

message_ptr_t mainser_handler_t::impl::on_netbar_info(
    const std::shared_ptr<core::netbar_info>& msg) {
  write_log(log, logger::trace, "tapir::deskhub::mainser_handler_t::impl::on_netbar_info");
  // Receiving netbar_info is what sets the main server back to normal, for example after a failed
  // login set it to disconnect. The status goes out before the netbar info itself.
  relay_data->set_main_svr_state(normal);
  to(console_session, relay_data->get_status());
  relay_data->set_netbar_info(*msg);
  to(console_session, msg);
  to(recharge_session, msg);
  return nullptr;
}

message_ptr_t mainser_handler_t::impl::on_proxy_status(
    const std::shared_ptr<console::server_status>& msg) {
  write_log(log, logger::trace, "tapir::deskhub::mainser_handler_t::impl::on_proxy_status");
  // Only two sources count. A ranking report updates ranking_list_state and notifies consoles; a
  // main-server report updates proxy_state and notifies svr_ctrl sessions. Any other source is
  // ignored without a log line.
  switch (msg->from_session_type()) {
    case netbar_rank_session:
      relay_data->set_ranking_list_state(msg->ranking_list_state());
      // get_status also stamps from_session_type as console_session on the cached status before
      // copying it.
      to(console_session, relay_data->get_status());
      break;
    case main_svr_session:
      relay_data->set_proxy_state(msg->proxy_state());
      to(svr_ctrl_session, relay_data->get_status());
      break;
    default:
      break;
  }
  return nullptr;
}

message_ptr_t mainser_handler_t::impl::on_http_svr_info(
    const std::shared_ptr<core::http_svr_info>& msg) {
  relay_data->set_http_svr_info(*msg);
  // Consoles receive the cached copy, not msg.
  to(console_session, relay_data->get_http_svr_info());
  return nullptr;
}

// Whatever its routing field says, this is the recharge service's.
message_ptr_t mainser_handler_t::impl::on_charge_data(const message_ptr_t& msg) {
  to(recharge_session, msg);
  return nullptr;
}

message_ptr_t mainser_handler_t::impl::on_pc_info_map(
    const std::shared_ptr<client::pc_info_map>& msg) {
  // Recharge sessions get the message as received; the cache keeps its own copy for later readers.
  to(recharge_session, msg);
  relay_data->set_pc_info_map(*msg);
  return nullptr;
}

message_ptr_t mainser_handler_t::impl::on_imei_tip_msg(
    const std::shared_ptr<core::imei_tip_msg>& msg) {
  write_log(log, logger::info, imei_tip_format, tapir::pb::one_line_text(*msg));
  to(console_session, msg);
  to(svr_ctrl_session, msg);
  return nullptr;
}

void mainser_handler_t::impl::on_default_msg(const message_ptr_t& msg) {
  write_log(log, logger::trace, "tapir::deskhub::mainser_handler_t::impl::on_default_msg");
  // Descriptors are compared by address, which works because each generated message type has a
  // single descriptor instance.
  const auto* descriptor = msg->GetDescriptor();
  if (descriptor == console::realtime_msg::descriptor()) {
    // A realtime message goes out only in its stamped form, never as received.
    to(console_session, stamp_realtime(static_cast<const console::realtime_msg&>(*msg)));
    return;
  }
  if (descriptor == core::push_official_announcement::descriptor()) {
    // The announcement is cached, then falls through to be forwarded like every other unhandled
    // message.
    relay_data->set_announcement(static_cast<const core::push_official_announcement&>(*msg));
  }
  to(console_session, msg);
}

mainser_handler_t::mainser_handler_t(relay_data_t* relay_data, log_callback_t log,
                                     std::function<bool()> debug_enabled)
    : impl_(std::make_unique<impl>(relay_data, std::move(log), std::move(debug_enabled))) {}

mainser_handler_t::~mainser_handler_t() = default;

// Replaces any earlier forward function without a lock, so call it before start, while no handler
// can run.
void mainser_handler_t::set_forward(forward_fn_t forward) { impl_->forward = std::move(forward); }

bool mainser_handler_t::start() { return impl_->start(); }

bool mainser_handler_t::send_to_main(const tapir::pb::message_ptr_t& message) {
  if (!impl_->connector) return false;
  return impl_->connector->send_msg(message);
}

void mainser_handler_t::stop() {
  if (impl_->connector) impl_->connector->stop();
}

}  // namespace tapir::deskhub
