#pragma once

// arena's player-message component: match results and their judgement on one
// worker thread, prize reports and grants, notices, online players, the web
// views' queries, and the player tables behind them (held in impl).
//
//   user_msg_t users(log, voice, send, &data, &timing);
//   users.load();                                   // stored state
//   users.start();                                  // worker + daily reset
//   users.on_single_data(result->user().ip(), result);

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arena/send_fn.h"
#include "arena/voice_cmd.h"
#include "framework/logger/level.h"
#include "framework/pb/handler_table.h"
#include "framework/pb/message_ptr.h"

namespace arena {
class basic_config;
class info;
class match_result;
class report_rewards_ack;
class singledata;
class user_login;
}  // namespace arena

namespace tapir_http {
class arena_activilys_req;
class arena_kill_rank_week_req;
class arena_not_archived_req;
class arena_rank_req;
class arena_state_req;
}  // namespace tapir_http

namespace task {
class timing_task_service_t;
}

namespace tapir::arena {

class data_mgr_t;

class user_msg_t {
 public:
  // Defined in arena/user_msg_impl.h.
  struct impl;

  // debug_enabled (may be empty: every line is made) tells whether debug and
  // trace lines are wanted, so that the judgement does not build text the
  // log drops.
  user_msg_t(log_callback_t log, voice_fn_t voice, send_fn_t send, data_mgr_t* data,
             task::timing_task_service_t* timing, std::function<bool()> debug_enabled = {});
  // Stops (the running service never destroys it).
  ~user_msg_t();
  user_msg_t(const user_msg_t&) = delete;
  user_msg_t& operator=(const user_msg_t&) = delete;

  // Loads the stored statistics and the day of the last reset. The service
  // calls it before its endpoints start, so that no activity list or match
  // meets the tables before the stored state is in them.
  void load();
  // Loads (unless load() ran), starts the worker, schedules the daily reset
  // at 23:58 on the wall clock. Always true.
  bool start();
  // Lets the worker finish every match queued so far, then ends it. No
  // match may be queued from here on (the endpoints are stopped first).
  void stop();

  // --- match results ---------------------------------------------------
  // Queues the match when the configuration is active; otherwise answers
  // with one not_achieved per activity. Never replies.
  tapir::pb::message_ptr_t on_single_data(const std::string& address,
                                          const std::shared_ptr<::arena::match_result>& result);
  void post_task(std::function<void()> task);

  // --- prize counters and daily reset ------------------------------------
  using activity_list_t = std::vector<std::pair<std::uint64_t, std::shared_ptr<::arena::info>>>;

  // A new activity list from the main server (id and activity, in the
  // message's order): the resets due so far run with its types, it replaces
  // the data manager's list, and the counters are recounted.
  void replace_activities(const activity_list_t& activities);
  // Runs the resets due so far, then recounts every counter from the prize
  // log for the data manager's activity list.
  void rebuild_prize_counts();
  // The 23:58 task's run for the 23:58 due (seconds since 1970): the resets
  // due up to it, once an activity list has come.
  void daily_reset(std::int64_t due);

  // --- prize report and grant, notices, online players, web queries ------
  // (implemented in prize_grant.cpp, prize_notices.cpp, online_players.cpp,
  // web_queries.cpp)

  // On the worker, for an activity the match passed: asks the main server
  // for the prize when the player's centre login is known.
  void report_rewards(const std::string& ip, const std::shared_ptr<::arena::info>& activity,
                      const std::string& player, const std::string& computer_name);
  // The main server's answer: counts, logs and announces the prize.
  void on_rewards_granted(const std::shared_ptr<::arena::report_rewards_ack>& ack);
  // The link to the main server is lost: the reports sent on it will not be
  // answered, so they stop counting toward the players' limits.
  void drop_pending_reports();

  void send_realtime_msg(const std::string& computer, const std::string& activity,
                         const std::string& prize);
  void send_im_broadcast(const std::string& computer, const std::string& activity,
                         const std::string& prize);
  void send_rewards_msg(const std::string& computer, const std::string& activity,
                        const std::string& prize);

  // A game login: remembers the player's ip, marks them online, greets them.
  tapir::pb::message_ptr_t on_online(const std::string& ip,
                                     const std::shared_ptr<::arena::user_login>& login);
  // A terminal's connection closed: its player goes offline.
  void on_session_closed(const std::string& remote_address);

  tapir::pb::message_ptr_t on_cli_load_activily(
      const tapir::pb::session_ptr_t& session,
      const std::shared_ptr<tapir_http::arena_activilys_req>& request);
  tapir::pb::message_ptr_t on_kill_rank_week_req(
      const tapir::pb::session_ptr_t& session,
      const std::shared_ptr<tapir_http::arena_kill_rank_week_req>& request);
  tapir::pb::message_ptr_t on_state_req(const tapir::pb::session_ptr_t& session,
                                        const std::shared_ptr<tapir_http::arena_state_req>& request);
  tapir::pb::message_ptr_t on_not_archived_req(
      const tapir::pb::session_ptr_t& session,
      const std::shared_ptr<tapir_http::arena_not_archived_req>& request);
  tapir::pb::message_ptr_t on_rank_req(const tapir::pb::session_ptr_t& session,
                                       const std::shared_ptr<tapir_http::arena_rank_req>& request);

  // --- end of the block implemented elsewhere ------------------------------

  // The tables, for the operations above and for tests.
  impl& state() { return *impl_; }

 private:
  // Body of the worker thread.
  void worker_loop();
  // The match task: store, judge against every activity, report, record.
  void process_match_result(const std::shared_ptr<::arena::user_login>& user,
                            const std::shared_ptr<::arena::singledata>& data,
                            const std::string& address);

  std::unique_ptr<impl> impl_;
};

// Whether the stored configuration is active now: enabled and the time of
// day inside its daily window (seconds after local midnight, both ends in).
bool basic_config_active(const ::arena::basic_config& config);
// The daily window test alone, without enable.
bool basic_config_in_window(const ::arena::basic_config& config);

}  // namespace tapir::arena
