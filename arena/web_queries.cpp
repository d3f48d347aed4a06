/*
 * Answers the arena's HTTP queries: the activity list with each activity's status and the asking
 * player's progress, the open state, the weekly kill rank, the player's not-achieved texts and a
 * rank. Each reply carries the request's ip. player_at turns that ip into a player name. Activity
 * data and rankings come from impl_->data; statistics and texts come from impl_ tables, each
 * guarded by its own mutex.
 */
#include <memory>

#include "arena/data_mgr.h"
#include "arena/local_time.h"
#include "arena/user_msg.h"
#include "arena/user_msg_impl.h"
#include "big_screen.pb.h"
#include "framework/logger/write_log.h"
#include "over_watch.pb.h"
#include "tapir_http.pb.h"

namespace tapir::arena {

namespace {

using status_t = tapir_http::arena_activilys_ack::info::status_type;

// A range activity outside its dates is not started or over; inside them,
// and for every other type, the configuration's daily window decides.
status_t activity_status(const ::arena::info& activity, std::int64_t now, bool in_window) {
  // Only range activities check their dates. A time equal to start_time or stop_time counts as
  // inside: with start 100, stop 200 and now 200, the daily window decides.
  if (activity.type() == ::arena::info::range) {
    if (activity.start_time() > now) return tapir_http::arena_activilys_ack::info::not_started;
    if (activity.stop_time() < now) return tapir_http::arena_activilys_ack::info::over;
  }
  return in_window ? tapir_http::arena_activilys_ack::info::running
                   : tapir_http::arena_activilys_ack::info::not_started;
}

}  // namespace

tapir::pb::message_ptr_t user_msg_t::on_cli_load_activily(
    const tapir::pb::session_ptr_t&, const std::shared_ptr<tapir_http::arena_activilys_req>& request) {
  write_log(impl_->log, logger::trace, "tapir::arena::user_msg_t::on_cli_load_activily");
  auto reply = std::make_shared<tapir_http::arena_activilys_ack>();
  reply->set_ip(request->ip());

  // The configuration, now and in_window are read once before the loop, so every activity in one
  // reply is judged against the same instant.
  const auto config = impl_->data->get_config();
  const std::int64_t now = now_seconds();
  const bool in_window = basic_config_in_window(*config);
  const std::string player = impl_->player_at(request->ip());

  // Lock order: activity table, then statistics, then one prize counter.
  impl_->data->for_each_activity([&](std::uint64_t id, const activity_ptr_t& activity) {
    // Null or disabled activities are left out of the reply altogether.
    if (!activity || !activity->enable()) return;
    auto* entry = reply->add_infos();
    entry->mutable_info()->CopyFrom(*activity);
    entry->set_status(activity_status(*activity, now, in_window));

    // The statistics mutex is taken inside each activity's callback, after the activity table,
    // keeping the stated lock order. It is released when the callback returns.
    std::lock_guard<std::mutex> lock(impl_->user_statistics.mutex);
    const auto& records = impl_->user_statistics.records;
    auto by_activity = records.find(id);
    // With no record for this activity or player, progress_val and rewards_cnt stay unset, while
    // info and status are still filled in.
    if (by_activity == records.end()) return;
    auto record = by_activity->second.find(player);
    if (record == by_activity->second.end() || !record->second) return;
    entry->set_progress_val(style_value(*record->second, activity->style()));
    // The prize counter is picked by the activity's type and asked for this player's count on this
    // activity id, while the statistics mutex is still held.
    entry->set_rewards_cnt(impl_->prize_counter(activity->type()).get(player, id));
  });
  return reply;
}

tapir::pb::message_ptr_t user_msg_t::on_state_req(
    const tapir::pb::session_ptr_t&, const std::shared_ptr<tapir_http::arena_state_req>& request) {
  auto reply = std::make_shared<tapir_http::arena_state_ack>();
  const auto config = impl_->data->get_config();
  reply->set_is_open(config->enable());
  reply->set_is_maintain(config->is_maintain());
  reply->set_ip(request->ip());
  reply->set_start_time(config->start_time());
  reply->set_end_time(config->stop_time());
  return reply;
}

tapir::pb::message_ptr_t user_msg_t::on_kill_rank_week_req(
    const tapir::pb::session_ptr_t&, const std::shared_ptr<tapir_http::arena_kill_rank_week_req>& request) {
  auto reply = impl_->data->get_kill_rank_week();
  reply->set_ip(request->ip());
  return reply;
}

tapir::pb::message_ptr_t user_msg_t::on_not_archived_req(
    const tapir::pb::session_ptr_t&, const std::shared_ptr<tapir_http::arena_not_archived_req>& request) {
  auto reply = std::make_shared<tapir_http::arena_not_archived_ack>();
  reply->set_ip(request->ip());
  const std::string player = impl_->player_at(request->ip());

  // The mutex stays held while the texts are copied into the reply.
  std::lock_guard<std::mutex> lock(impl_->not_achieved_texts.mutex);
  const auto& texts = impl_->not_achieved_texts.texts;
  auto found = texts.find(player);
  // A player with no texts gets a reply that carries only the ip.
  if (found == texts.end()) return reply;
  for (const auto& [activity_id, text] : found->second) {
    auto* entry = reply->add_infos();
    entry->set_activily_id(activity_id);
    entry->set_msg(text);
  }
  return reply;
}

tapir::pb::message_ptr_t user_msg_t::on_rank_req(
    const tapir::pb::session_ptr_t&, const std::shared_ptr<tapir_http::arena_rank_req>& request) {
  auto reply = std::make_shared<tapir_http::arena_rank_ack>();
  auto rank = impl_->data->get_rank(request->type_info(), request->range_type());
  reply->mutable_info()->CopyFrom(*rank);
  reply->set_ip(request->ip());
  return reply;
}

}  // namespace tapir::arena
