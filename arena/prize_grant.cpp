#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "arena/data_mgr.h"
#include "arena/local_time.h"
#include "arena/names.h"
#include "arena/text.h"
#include "arena/user_msg.h"
#include "arena/user_msg_impl.h"
#include "framework/logger/write_log.h"
#include "framework/pb/text_form.h"
#include "over_watch.pb.h"

namespace tapir::arena {

void user_msg_t::report_rewards(const std::string& ip, const std::shared_ptr<::arena::info>& activity,
                                const std::string& player, const std::string& computer_name) {
  auto request = std::make_shared<::arena::report_rewards_req>();
  const auto login = impl_->data->find_login(ip);
  if (login.first.empty() || login.second.empty()) {
    write_log(impl_->log, logger::error, ARENA_GBK("上报玩家[%s %s] 个人活动[%d]中奖失败[玩家未登录]"),
              player, ip, activity->id());
    return;
  }

  request->set_ip(ip);
  request->set_activily_id(activity->id());
  request->set_center_user_id(login.first);
  request->set_center_user_token(login.second);
  request->set_computer_num(computer_name);
  request->set_rewards_name(activity->rewards_name());
  request->set_activily_name(activity->name());
  request->set_arena_user(player);
  write_log(impl_->log, logger::info, ARENA_GBK("上报玩家[%s] 个人活动[%d]中奖..."),
            tapir::pb::one_line_text(*request), activity->id());
  // Recorded before the send, so its answer cannot come back first.
  impl_->pending_reports.add(player, activity->id(), impl_->report_clock());
  impl_->send_of_match(request);
}

void user_msg_t::drop_pending_reports() { impl_->pending_reports.link_lost(); }

void user_msg_t::on_rewards_granted(const std::shared_ptr<::arena::report_rewards_ack>& ack) {
  const ::arena::report_rewards_req& req = ack->ack();
  // The answer settles the oldest report of the pair (if any is
  // remembered), whether it still counts or not.
  auto settle_report = [&] {
    impl_->pending_reports.take(req.arena_user(), req.activily_id(), impl_->report_clock());
  };

  // Held for the whole grant, so a new activity list cannot pull it away.
  activity_ptr_t activity;
  if (!impl_->data->find_activity(req.activily_id(), activity) || !activity) {
    write_log(impl_->log, logger::error, ARENA_GBK("活动[%d]已经不存在 不能中奖"), req.activily_id());
    settle_report();
    // A grant sees the day as any other entry does.
    impl_->enter_day(impl_->day_clock());
    return;
  }

  write_log(impl_->log, logger::info, ARENA_GBK("玩家[%s %s] 获得活动[%d %s]的奖励[%d]"),
            req.center_user_id(), req.arena_user(), req.activily_id(), to_gbk(activity->name()),
            activity->rewards_id());

  {
    // Under the day's mutex: the reset due runs first, so from 23:58 on the
    // prize counts toward the new day, and no reset or recount comes between
    // its count and its row.
    const std::int64_t now = impl_->day_clock();
    auto& day = impl_->day;
    std::lock_guard<std::mutex> day_lock(day.mutex);
    impl_->reset_if_due(now);

    // Counted before the report is taken off: a judgement in between sees
    // the prize twice rather than not at all.
    impl_->prize_counter(activity->type()).increment(req.arena_user(), req.activily_id());
    settle_report();

    auto row = std::make_shared<::arena::prizelog>();
    row->set_gamesid(activity->id());
    row->set_user(req.arena_user());
    // A clock set back into a day already reset stamps the start of the
    // period the prize is counted in, so a restart's recount places it
    // there too. A range goes by its own times.
    row->set_obtaintime(activity->type() == ::arena::info::range ? now
                                                                 : std::max(now, day.last_reset));
    row->set_computernumber(req.computer_num());
    impl_->data->add_prize_log(row, activity->rewards_name());
  }

  // The player starts the activity afresh; the cleared record is stored.
  impl_->clear_statistics(req.activily_id(), req.arena_user());

  const auto config = impl_->data->get_config();
  write_log(impl_->log, logger::info, ARENA_GBK("是否开启获奖语音播报[%d]"), config->achieve_voice());
  if (config->achieve_voice() & ::arena::basic_config::winning) {
    impl_->voice("", {0}, {},
                 {req.computer_num(), "号机的玩家完成了守望先锋", style_name(activity->style()),
                  "ARENA活动获奖播报"});
  }

  send_realtime_msg(req.computer_num(), activity->name(), activity->rewards_name());
  send_im_broadcast(req.computer_num(), activity->name(), activity->rewards_name());
  send_rewards_msg(req.computer_num(), activity->name(), activity->rewards_name());

  auto notify = std::make_shared<::arena::notify_update_data>();
  notify->set_ip(req.ip());
  impl_->send(notify);
}

}  // namespace tapir::arena
