// Judging one match against one activity.

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "arena/data_mgr.h"
#include "arena/db/db.h"
#include "arena/local_time.h"
#include "arena/names.h"
#include "arena/text.h"
#include "arena/user_msg_impl.h"
#include "framework/logger/write_log.h"
#include "over_watch.pb.h"
#include "tapir_http.pb.h"

namespace tapir::arena {

namespace {

// Finishes a judgement on every way out: stores the player's text, then
// sends notify_update_data and not_achieved (with the match's other
// messages, when it judges for the worker).
class judge_outcome_t {
 public:
  // All of its work is in the destructor. It shares the two reply messages with judge_activity, so
  // what it sends is whatever msg the last fail set, or the empty text on success. It is destroyed
  // on every return and on an exception leaving judge_activity.
  judge_outcome_t(user_msg_t::impl* state, std::string player, std::uint64_t activity,
                  std::shared_ptr<::arena::notify_update_data> notify,
                  std::shared_ptr<::arena::not_achieved> not_achieved)
      : state_(state),
        player_(std::move(player)),
        activity_(activity),
        notify_(std::move(notify)),
        not_achieved_(std::move(not_achieved)) {}

  ~judge_outcome_t() {
    try {
      {
        std::lock_guard<std::mutex> lock(state_->not_achieved_texts.mutex);
        // On success this stores the empty text, which replaces an earlier refusal text for this
        // player and activity.
        state_->not_achieved_texts.texts[player_][activity_] = not_achieved_->msg();
      }
      // The texts mutex is released before sending: notify first, then not_achieved.
      state_->send_of_match(notify_);
      state_->send_of_match(not_achieved_);
    } catch (const std::exception& e) {
      // Never let a second exception out while one is already leaving.
      write_log(state_->log, logger::error, "%s", e.what());
    }
  }

  judge_outcome_t(const judge_outcome_t&) = delete;
  judge_outcome_t& operator=(const judge_outcome_t&) = delete;

 private:
  user_msg_t::impl* state_;
  std::string player_;
  std::uint64_t activity_;
  std::shared_ptr<::arena::notify_update_data> notify_;
  std::shared_ptr<::arena::not_achieved> not_achieved_;
};

// Player texts and memos (UTF-8).
const char* const text_short_match = "上局比赛时间少于5分钟，游戏结果无效。";
const char* const memo_short_match = "比赛时间少于5分钟，游戏结果无效";
const char* const text_cheat = "你在作弊吧！";
const char* const memo_cheat = "作弊数据";
const char* const text_disabled = "本活动未开启，请在活动开启后再参与活动！";
const char* const memo_disabled = "活动未开启";
const char* const text_out_of_period = "上局比赛，未在该活动周期内！";
const char* const memo_out_of_period = "未在该活动周期内";
const char* const text_level = "上局比赛，您的等级未符合活动条件！";
const char* const text_mode = "上局比赛，您的游戏模式未符合活动模式";
const char* const text_quota = "本活动周期您的领奖次数已达到上限！";
const char* const text_target = "上局比赛，您未完成活动达成条件，请再接再厉！";

}  // namespace

// Picks the figure of the record that is compared with the activity's target. Damage and unknown
// styles give 0, which meets only a target of 0.
std::uint32_t style_value(const ::arena::statistics& statistics, std::int64_t style) {
  switch (style) {
    case ::arena::info::kill: return statistics.kills();
    case ::arena::info::winningcount: return statistics.wins();
    case ::arena::info::winningstreak: return statistics.continue_win();
    case ::arena::info::best: return statistics.best_of_all();
    case ::arena::info::duration: return statistics.duration_times();
    case ::arena::info::evenkneeling: return statistics.continue_fail();
    default: return 0;  // damage has no figure
  }
}

// Identity fields are overwritten on every call. Activities other than single add up over the
// period. For example, continue_win 3 followed by a loss gives continue_win 0 and continue_fail
// +1, and wins is unchanged. A single activity keeps each figure's best match instead.
void accumulate_statistics(::arena::statistics& s, const ::arena::info& activity,
                           const ::arena::singledata& data, const ::arena::user_login& user) {
  s.set_gamesid(activity.id());
  s.set_user(user.user_name());
  s.set_header_img_id(user.header_img_id());

  if (activity.type() != ::arena::info::single) {
    // Running figures over the period; sums wrap at 2^32.
    s.set_kills(s.kills() + data.kills());
    s.set_duration_times(s.duration_times() + data.duration_time());
    // In running mode best_of_all counts best matches.
    if (data.is_best()) s.set_best_of_all(s.best_of_all() + 1);
    if (data.state_info() == ::arena::singledata::win) {
      s.set_continue_win(s.continue_win() + 1);
      s.set_continue_fail(0);
      s.set_wins(s.wins() + 1);
    } else {
      s.set_continue_win(0);
      s.set_continue_fail(s.continue_fail() + 1);
    }
    return;
  }
  // Best single match.
  s.set_kills(std::max(s.kills(), data.kills()));
  s.set_duration_times(std::max(s.duration_times(), data.duration_time()));
  // In single mode best_of_all is only a flag, and once set it stays set.
  if (data.is_best()) s.set_best_of_all(1);
  s.set_bekills(std::max(s.bekills(), data.bekills()));
  s.set_continuoues(std::max(s.continuoues(), data.continuoues()));
}

// gamesid, user and header_img_id are kept; only the counters go back to zero.
void clear_statistics_counters(::arena::statistics& s) {
  s.clear_duration_times();
  s.clear_best_of_all();
  s.clear_kills();
  s.clear_bekills();
  s.clear_continuoues();
  s.clear_continue_win();
  s.clear_continue_fail();
  s.clear_wins();
}

std::uint32_t user_msg_t::impl::prizes_toward_limit(const ::arena::info& activity,
                                                    const std::string& player) {
  // Pending first: a grant raises the count before it takes its report off,
  // so a grant running between the two reads is counted twice, never missed.
  const std::uint32_t pending =
      pending_reports.count(player, activity.id(), report_clock());
  // Granted counts are kept by activity type, so each type has its own counter.
  const std::uint32_t granted = prize_counter(activity.type()).get(player, activity.id());
  return granted + pending;
}

// Runs steps 1 to 7 in order, and the first that fails sets the player's text and the record memo
// and returns false. Statistics are accumulated only after every step passes, so a refused match
// changes no figures. It returns true only when the accumulated figure reaches the target. holder
// is left holding the player's updated record.
bool user_msg_t::impl::judge_activity(const std::shared_ptr<::arena::info>& activity,
                                      const std::shared_ptr<::arena::user_login>& user,
                                      const std::shared_ptr<::arena::singledata>& data,
                                      const statistics_ptr_t& holder, const std::string& address,
                                      tapir_http::arena_record_info* entry) {
  const std::string& player = user->user_name();
  const ::arena::info& act = *activity;
  const ::arena::singledata& match = *data;

  write_log(log, logger::info, ARENA_GBK("开始判断活动[%d %s] 玩家[%s]..."), act.id(),
            gbk_names.of(act.name()), gbk_names.of(player));

  // The message starts with empty text, so a match that succeeds sends and stores "".
  auto not_achieved = std::make_shared<::arena::not_achieved>();
  not_achieved->set_ip(address);
  not_achieved->set_activily_id(act.id());
  not_achieved->set_msg("");
  entry->set_activily_name(act.name());
  entry->set_rewards_name(act.rewards_name());
  entry->set_is_suc(false);
  auto notify = std::make_shared<::arena::notify_update_data>();
  notify->set_ip(address);
  // Declared after the messages, so its destructor runs after fail has set msg and before they are
  // released.
  judge_outcome_t outcome(this, player, act.id(), notify, not_achieved);

  // It returns false, so each step can end with return fail(...).
  auto fail = [&](const std::string& text, const std::string& memo) {
    not_achieved->set_msg(text);
    entry->set_memo(memo);
    return false;
  };

  // 1: play time.
  log_debug(logger::debug, ARENA_GBK("开始判断该局时长是否超过5分钟[%d]..."),
            match.duration_time());
  // 4 is refused and 5 passes.
  if (match.duration_time() < 5) {
    write_log(log, logger::error, ARENA_GBK("该局时长未超过5分钟 玩家[%s, %d]"), player,
              match.duration_time());
    return fail(text_short_match, memo_short_match);
  }

  // 2: data validity.
  log_debug(logger::debug, ARENA_GBK("单据数据有效性判断..."));
  // With 10 kills, a contribution of up to 1000 passes and continuoues may be at most 10. The
  // product is widened to 64 bits before the comparison.
  if (match.kills() > 100 || match.continuoues() > match.kills() ||
      match.contribution() > static_cast<std::uint64_t>(match.kills()) * 100) {
    write_log(log, logger::error, ARENA_GBK("单据数据有效性判断失败 玩家[%s]"), player);
    return fail(text_cheat, memo_cheat);
  }

  // 3: activity enabled.
  log_debug(logger::debug, ARENA_GBK("判断是否启用..."));
  if (!act.enable()) {
    write_log(log, logger::info, ARENA_GBK("活动[%d]未启用"), act.id());
    return fail(text_disabled, memo_disabled);
  }

  // 4: period of a range activity.
  if (act.type() == ::arena::info::range) {
    const std::int64_t now = now_seconds();
    log_debug(logger::debug, ARENA_GBK("判断是否在有效期[%d-%d] 当前时间[%d]"),
              act.start_time(), act.stop_time(), now);
    // Only range activities are checked, and both ends of the period count as inside.
    if (!(act.start_time() <= now && now <= act.stop_time())) {
      write_log(log, logger::info, ARENA_GBK("判断是否在有效期[%d-%d] 当前时间[%d]失败"),
                act.start_time(), act.stop_time(), now);
      return fail(text_out_of_period, memo_out_of_period);
    }
  }

  // 5: player level.
  log_debug(logger::debug, ARENA_GBK("判断玩家[%s]等级[%d]是否满足条件[%d]..."), player,
            user->level(), act.user_grade());
  // A level equal to user_grade passes.
  if (user->level() < act.user_grade()) {
    write_log(log, logger::info, ARENA_GBK("判断玩家[%s]等级[%d]是否满足条件[%d]失败"), player,
              user->level(), act.user_grade());
    return fail(text_level, "等级未符合活动条件(" + std::to_string(act.user_grade()) + ")");
  }

  // 6: game mode, both in the numbering of singledata.pvp_type.
  const std::int64_t pvp = match.pvp_type_info();
  log_debug(logger::debug, ARENA_GBK("判断当局数据[%d]是否匹配游戏模式[%d]..."), pvp,
            act.mode());
  if (pvp != static_cast<std::int64_t>(act.mode())) {
    write_log(log, logger::info, ARENA_GBK("判断玩家[%s]当局数据[%d]是否匹配游戏模式[%d]失败"),
              player, pvp, act.mode());
    return fail(text_mode, "游戏模式不匹配(" + mode_name(act.mode()) + ")");
  }

  // 7: prize quota of the period.
  const std::uint32_t count = prizes_toward_limit(act, player);
  log_debug(logger::debug, ARENA_GBK("判断玩家[%s]领奖数[%d]是否已超[%d]"), player, count,
            act.perday_cnt());
  // With perday_cnt 3, a count of 2 passes and 3 is refused; perday_cnt 0 refuses every match.
  if (count >= act.perday_cnt()) {
    write_log(log, logger::info, ARENA_GBK("判断玩家[%s]领奖数[%d]是否已超[%d]失败"), player,
              count, act.perday_cnt());
    return fail(text_quota, "领奖次数已达到上限(" + std::to_string(act.perday_cnt()) + ")");
  }

  // Accumulate. The record is found, changed and stored under the table's
  // mutex: the grant and the daily reset change the same records.
  log_debug(logger::debug, ARENA_GBK("累加玩家[%s]活动数据..."), player);
  {
    // The database write below also runs under this mutex, so stored rows follow the order of
    // changes.
    std::lock_guard<std::mutex> lock(user_statistics.mutex);
    // operator[] creates an empty table for an activity seen for the first time, and that
    // emptiness is what new_figures tests.
    auto& players = user_statistics.records[act.id()];
    // The activity's first figures: its line in the day's table is written
    // after the match, so a restart knows its type.
    if (players.empty()) new_figures = true;
    auto found = players.find(player);
    statistics_ptr_t record;
    // A null pointer in the table counts as absent and is replaced below. With no record,
    // accumulation starts from holder as the caller gave it.
    if (found != players.end() && found->second) {
      record = found->second;
      holder->CopyFrom(*record);
    }
    accumulate_statistics(*holder, act, match, *user);
    // The stored record is changed in place, so every holder of the same pointer sees the new
    // figures.
    if (record) {
      record->CopyFrom(*holder);
    } else {
      record = std::make_shared<::arena::statistics>(*holder);
      players[player] = record;
    }
    // The database gets its own copy, apart from the record that later matches change.
    this->data->db()->replace_statistics(std::make_shared<::arena::statistics>(*record));
  }

  // Target.
  const std::uint32_t value = style_value(*holder, act.style());
  log_debug(logger::debug, ARENA_GBK("判断玩家[%s]数据[%d]是否达成条件[%d]..."), player, value,
            act.target());
  // With a kills target of 20, 19 fails and 20 succeeds.
  if (value >= act.target()) {
    entry->set_is_suc(true);
    return true;
  }
  write_log(log, logger::info, ARENA_GBK("判断玩家[%s]数据[%d]是否达成条件[%d]失败"), player, value,
            act.target());
  // The memo names the style and the target that was missed.
  return fail(text_target,
              "未达成活动达成条件(" + style_name(act.style()) + std::to_string(act.target()) + ")");
}

}  // namespace tapir::arena
