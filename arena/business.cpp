/*
 * Wires arena's two message endpoints to its components. A private impl builds the server for
 * player terminals and the connector to the main server, and hands the components closures that
 * send voice commands and other messages through the connector. Its constructor registers every
 * handler. user_login and match_result are taken from both endpoints and reach users keyed by an
 * ip. start loads the player-message state before opening any connection, then starts server,
 * connector, worker and rankings in that order; stop halts the endpoints before the worker.
 */
#include "arena/business.h"

#include <string>
#include <utility>

#include "arena/data_mgr.h"
#include "arena/netbar_rank.h"
#include "arena/timing_broadcast.h"
#include "arena/user_msg.h"
#include "arena/voice_cmd.h"
#include "client.pb.h"
#include "common.pb.h"
#include "core.pb.h"
#include "framework/logger/write_log.h"
#include "framework/net/connector.h"
#include "framework/net/server.h"
#include "framework/pb/text_form.h"
#include "framework/task/timing_task_service.h"
#include "over_watch.pb.h"
#include "tapir_http.pb.h"

namespace tapir::arena {

namespace {

// Player terminals connect here; one I/O thread serves them all.
constexpr std::uint16_t server_port = 15501;
constexpr std::uint8_t server_io_threads = 1;
// The suite's main server.
const char* const main_server_host = "127.0.0.1";
constexpr std::uint16_t main_server_port = 22201;

// Default handler of the server endpoint: terminals' heartbeats and anything
// else without a handler are dropped.
void ignore_message(const tapir::pb::session_ptr_t&, const tapir::pb::message_ptr_t&) {}

}  // namespace

// Holds every endpoint and component; business_t reaches them only through impl_, so its header
// names none of their types.
struct business_t::impl {
  // The closures handed to broadcast, users and rank capture this and call connector, which is
  // declared, and so built, before those three members.
  impl(log_callback_t log_fn, data_mgr_t* data_mgr, task::timing_task_service_t* timing,
       const std::function<bool()>& debug_enabled)
      : log(std::move(log_fn)),
        data(data_mgr),
        server("arena server", log, debug_enabled),
        connector("main svr connector", log, debug_enabled),
        broadcast(log, voice_fn(), timing, data),
        users(log, voice_fn(), send_fn(), data, timing, debug_enabled),
        rank(std::make_unique<netbar_rank_t>(log, data, timing, send_fn())) {
    // Registered after every member is built, because each handler calls into users, data or
    // broadcast.
    register_connector_handlers();
    register_server_handlers();
  }

  // Each call becomes one voice command sent to the main server over the connector.
  voice_fn_t voice_fn() {
    return [this](const std::string& theme, const std::vector<std::uint32_t>& hosts,
                  const std::vector<std::uint32_t>& times, const std::vector<std::string>& contents) {
      broadcast_voice(theme, hosts, times, contents);
    };
  }

  send_fn_t send_fn() {
    // Returns whatever connector.send_msg returns, so callers see the connector's own result.
    return [this](const tapir::pb::message_ptr_t& message) { return connector.send_msg(message); };
  }

  // Handlers that return nullptr send no reply; the tapir_http requests also receive their
  // session, so users can answer on it.
  void register_connector_handlers() {
    auto& table = connector.handler_table;
    table.reg_handler<::arena::report_rewards_ack>(
        [this](const std::shared_ptr<::arena::report_rewards_ack>& m) { return on_report_rewards_ack(m); });
    table.reg_handler<::arena::basic_config>(
        [this](const std::shared_ptr<::arena::basic_config>& m) { return on_basic_config(m); });
    table.reg_handler<::arena::activilys>(
        [this](const std::shared_ptr<::arena::activilys>& m) { return on_activilys(m); });
    table.reg_handler<::arena::user_login>(
        [this](const std::shared_ptr<::arena::user_login>& m) { return forward_user_login(m); });
    table.reg_handler<::arena::match_result>(
        [this](const std::shared_ptr<::arena::match_result>& m) { return forward_match_result(m); });
    table.reg_handler<tapir_http::arena_activilys_req>(
        [this](const tapir::pb::session_ptr_t& s,
               const std::shared_ptr<tapir_http::arena_activilys_req>& m) {
          return users.on_cli_load_activily(s, m);
        });
    table.reg_handler<tapir_http::arena_kill_rank_week_req>(
        [this](const tapir::pb::session_ptr_t& s,
               const std::shared_ptr<tapir_http::arena_kill_rank_week_req>& m) {
          return users.on_kill_rank_week_req(s, m);
        });
    table.reg_handler<tapir_http::arena_state_req>(
        [this](const tapir::pb::session_ptr_t& s,
               const std::shared_ptr<tapir_http::arena_state_req>& m) {
          return users.on_state_req(s, m);
        });
    table.reg_handler<tapir_http::arena_not_archived_req>(
        [this](const tapir::pb::session_ptr_t& s,
               const std::shared_ptr<tapir_http::arena_not_archived_req>& m) {
          return users.on_not_archived_req(s, m);
        });
    table.reg_handler<tapir_http::arena_rank_req>(
        [this](const tapir::pb::session_ptr_t& s,
               const std::shared_ptr<tapir_http::arena_rank_req>& m) {
          return users.on_rank_req(s, m);
        });
    table.reg_handler<client::center_user_login>(
        [this](const std::shared_ptr<client::center_user_login>& m) { return on_center_user_login(m); });
    table.reg_handler<client::center_user_logout>(
        [this](const std::shared_ptr<client::center_user_logout>& m) { return on_center_user_logout(m); });
    table.set_default_handler(ignore_message);
  }

  // Terminals may only report logins and match results; any other message type from them goes to
  // ignore_message.
  void register_server_handlers() {
    auto& table = server.handler_table;
    table.reg_handler<::arena::user_login>(
        [this](const std::shared_ptr<::arena::user_login>& m) { return forward_user_login(m); });
    table.reg_handler<::arena::match_result>(
        [this](const std::shared_ptr<::arena::match_result>& m) { return forward_match_result(m); });
    table.set_default_handler(ignore_message);
  }

  tapir::pb::message_ptr_t on_report_rewards_ack(const std::shared_ptr<::arena::report_rewards_ack>& m) {
    users.on_rewards_granted(m);
    return nullptr;
  }

  // The whole configuration is written to the log at debug level, one field per line.
  tapir::pb::message_ptr_t on_basic_config(const std::shared_ptr<::arena::basic_config>& m) {
    // One field per line: the line breaks are the text form's own, its
    // values come escaped.
    write_log(log, logger::debug, "handle arena config[%s]",
              logger::verbatim(tapir::pb::multi_line_text(*m)));
    // Stored before broadcast.arm(), so anything arm reads through data already sees the new
    // configuration.
    data->set_config(m);
    broadcast.arm();
    return nullptr;
  }

  tapir::pb::message_ptr_t on_activilys(const std::shared_ptr<::arena::activilys>& m) {
    write_log(log, logger::debug, "handle arena activilys[%s]", tapir::pb::one_line_text(*m));
    user_msg_t::activity_list_t activities;
    for (const auto& element : m->infos()) {
      auto copy = std::make_shared<::arena::info>(element);
      // Integral prizes are named from their amount: rewards_integral 50 gives the name "50积分".
      if (copy->rewards_type_info() == core::integral) {
        copy->set_rewards_name(std::to_string(copy->rewards_integral()) + "积分");
      } else {
        // Present even when the element did not carry it.
        copy->set_rewards_name(copy->rewards_name());
      }
      // Keyed by the element's id; the edited copy is stored, so the received message itself stays
      // unchanged.
      activities.emplace_back(element.id(), copy);
    }
    // The resets due, the new list in the data manager, the recount.
    users.replace_activities(activities);
    return nullptr;
  }

  // A login is keyed by the message's own ip; a match result below is keyed by its user's ip.
  tapir::pb::message_ptr_t forward_user_login(const std::shared_ptr<::arena::user_login>& m) {
    return users.on_online(m->ip(), m);
  }

  tapir::pb::message_ptr_t forward_match_result(const std::shared_ptr<::arena::match_result>& m) {
    return users.on_single_data(m->user().ip(), m);
  }

  // Centre logins and logouts only update the data manager; the main server gets no reply.
  tapir::pb::message_ptr_t on_center_user_login(const std::shared_ptr<client::center_user_login>& m) {
    data->set_login(m);
    return nullptr;
  }

  tapir::pb::message_ptr_t on_center_user_logout(const std::shared_ptr<client::center_user_logout>& m) {
    data->remove_login(m);
    return nullptr;
  }

  void on_connected() {
    auto announce = std::make_shared<session_type>();
    announce->set_type(arena_session);
    connector.send_msg(announce);
  }

  // The line names the main server's port, not its host.
  void on_disconnected() {
    write_log(log, logger::info, "disconnected server[%d]", main_server_port);
    users.drop_pending_reports();
  }

  void broadcast_voice(const std::string& theme, const std::vector<std::uint32_t>& hosts,
                       const std::vector<std::uint32_t>& times,
                       const std::vector<std::string>& contents) {
    connector.send_msg(make_voice_cmd(theme, hosts, times, contents));
  }

  // Declared first because server, connector and the components take log in their constructors,
  // and members are built in declaration order.
  log_callback_t log;
  // Not owned: the data manager passed to business_t must outlive it.
  data_mgr_t* data;
  tapir::pb::server_t server;
  tapir::pb::connector_t connector;
  timing_broadcast_t broadcast;
  user_msg_t users;
  std::unique_ptr<netbar_rank_t> rank;
};

// data and timing are kept as pointers inside impl, so both references must stay valid for
// business_t's whole life.
business_t::business_t(log_callback_t log, data_mgr_t& data, task::timing_task_service_t& timing,
                       std::function<bool()> debug_enabled)
    : impl_(std::make_unique<impl>(std::move(log), &data, &timing, debug_enabled)) {}

// Stops the endpoints and the worker before impl's members are destroyed, even when the owner
// never called stop; an owner that did call stop makes this the second call.
business_t::~business_t() { stop(); }

void business_t::stop() {
  // Endpoints first: their threads call into the components below and
  // queue the worker's matches.
  impl_->server.stop();
  // The server stops before the connector, and both before users.
  impl_->connector.stop();
  impl_->users.stop();
}

// A false return leaves the parts already started running; stop, or the destructor's call to it,
// halts them.
bool business_t::start() {
  write_log(impl_->log, logger::info, "start arena server...");
  // The players' figures and the day of the last reset are in before any
  // connection: the main server answers the announcement with its activity
  // list at once, and that list runs the resets missed while we were down.
  impl_->users.load();
  const bool listening = impl_->server.start(
      server_port, nullptr,
      [this](const network::session_ptr_t& session) {
        // Each closed terminal session is reported to users by its remote address.
        impl_->users.on_session_closed(session->remote_address);
      },
      server_io_threads);
  if (!listening) {
    write_log(impl_->log, logger::error, "arena server error");
    return false;
  }
  // A connector that fails to start returns false without a log line here, unlike the server
  // above.
  if (!impl_->connector.start(main_server_host, main_server_port,
                              [this] { impl_->on_connected(); },
                              [this] { impl_->on_disconnected(); })) {
    return false;
  }
  // The worker starts only once both endpoints have started.
  if (!impl_->users.start()) return false;
  // Rankings start last; their result is start's result.
  return impl_->rank->start();
}

}  // namespace tapir::arena
