// The judgement of one match against one activity: rule order, texts, memos,
// log lines, statistics and the two messages it sends.

#include <functional>

#include "arena/names.h"
#include "arena_fixture.h"

namespace arena_test {
namespace {

using tapir::arena::accumulate_statistics;

const char* const short_text = "上局比赛时间少于5分钟，游戏结果无效。";
const char* const short_memo = "比赛时间少于5分钟，游戏结果无效";
const char* const cheat_text = "你在作弊吧！";
const char* const disabled_text = "本活动未开启，请在活动开启后再参与活动！";
const char* const period_text = "上局比赛，未在该活动周期内！";
const char* const level_text = "上局比赛，您的等级未符合活动条件！";
const char* const mode_text = "上局比赛，您的游戏模式未符合活动模式";
const char* const quota_text = "本活动周期您的领奖次数已达到上限！";
const char* const target_text = "上局比赛，您未完成活动达成条件，请再接再厉！";

struct judge_case_t {
  const char* name;
  std::function<void(arena::info&, arena::user_login&, arena::singledata&)> change;
  bool passes;
  const char* text;  // not_achieved.msg ("" after a pass)
  const char* memo;  // nullptr: memo absent
  // The deciding line (UTF-8 here, GBK in the log): the failing rule's line,
  // or the target check after a pass. A line ending in "[" is a prefix (its
  // figures include the current time).
  logger::level_t level;
  std::string line;
};

class judge_rules_test : public arena_fixture_t,
                         public ::testing::WithParamInterface<judge_case_t> {};

// The change runs on fresh fixture objects (activity 7, user p1, a passing match) before judge, so
// a no-op change gives the baseline pass and each other row alters only what its rule needs.
TEST_P(judge_rules_test, first_failing_rule_decides) {
  const judge_case_t& c = GetParam();
  auto activity = make_activity(7);
  auto user = make_user();
  auto match = make_match();
  c.change(*activity, *user, *match);

  tapir_http::arena_record record;
  EXPECT_EQ(judge(activity, user, match, record), c.passes);

  // The one judgement writes the first entry of record; it carries the activity's and the prize's
  // names whether it passes or fails.
  const auto& entry = record.infos(0);
  EXPECT_EQ(entry.activily_name(), "act7");
  EXPECT_EQ(entry.rewards_name(), "prize7");
  EXPECT_EQ(entry.is_suc(), c.passes);
  if (c.memo == nullptr) {
    EXPECT_FALSE(entry.has_memo());
  } else {
    EXPECT_EQ(entry.memo(), c.memo);
  }

  // notify_update_data, then not_achieved, both for the match's ip.
  ASSERT_EQ(sent.types(), (std::vector<std::string>{"arena.notify_update_data", "arena.not_achieved"}));
  EXPECT_EQ(sent.of<arena::notify_update_data>()[0]->ip(), "10.0.0.5");
  auto na = sent.of<arena::not_achieved>()[0];
  EXPECT_EQ(na->ip(), "10.0.0.5");
  EXPECT_EQ(na->activily_id(), 7u);
  // msg is set even after a pass, where c.text is "", so presence is checked apart from the value.
  EXPECT_TRUE(na->has_msg());
  EXPECT_EQ(na->msg(), c.text);
  EXPECT_FALSE(na->has_lol_user_id());

  // One deciding line at its level; the opening line is the only other one
  // at info level or above.
  const std::string line = gbk(c.line);
  // Checked first because line.back() needs at least one character.
  ASSERT_FALSE(line.empty());
  // A line whose figures include the current time ends in "[" and can only be matched up to there;
  // range_over is such a row.
  if (line.back() == '[') {
    EXPECT_TRUE(logs.has_prefix(c.level, line)) << c.line;
  } else {
    EXPECT_TRUE(logs.has(c.level, line)) << c.line;
  }
  // The opening line is always at info, so a failure logged at info makes two info lines
  // (level_low), one logged at error makes one error and one info (duration_4), and a pass adds
  // nothing above debug.
  const bool error_line = !c.passes && c.level == logger::error;
  const bool info_line = !c.passes && c.level == logger::info;
  EXPECT_EQ(logs.count_level(logger::error), error_line ? 1u : 0u);
  EXPECT_EQ(logs.count_level(logger::info), info_line ? 2u : 1u);

  // The player's text is kept for the not-achieved query.
  auto& texts = state().not_achieved_texts;
  // The texts map is read only under its own mutex.
  std::lock_guard<std::mutex> lock(texts.mutex);
  // After a pass the kept text is "", so the text of an earlier failure is not left standing for
  // this activity.
  EXPECT_EQ(texts.texts["p1"][7], c.text);
}

// Taken once as the binary starts; the period rows put their bounds around it, so range_over's
// stop (now - 1) is already past when judged.
const std::int64_t now = seconds_now();
// All three cheat rows end at this same line, whichever figure gave the cheat away.
const char* const cheat_line = "单据数据有效性判断失败 玩家[p1]";

// The debug line the judgement logs once every rule has passed; target_check(20, 10) gives
// "判断玩家[p1]数据[20]是否达成条件[10]...". A missed target logs the same text with "失败" in place of "...".
std::string target_check(std::uint32_t value, std::uint32_t target) {
  return "判断玩家[p1]数据[" + std::to_string(value) + "]是否达成条件[" + std::to_string(target) +
         "]...";
}

// Each row becomes one test named by its name field. Besides single rules, the rows fix the order:
// duration before enable (short_before_disabled), enable before level (disabled_before_level), and
// boundaries such as duration 5 passing where 4 fails.
INSTANTIATE_TEST_SUITE_P(
    cases, judge_rules_test,
    ::testing::Values(
        judge_case_t{"passes", [](auto&, auto&, auto&) {}, true, "", nullptr,
                     logger::debug, target_check(20, 10)},
        judge_case_t{"duration_4", [](auto&, auto&, auto& m) { m.set_duration_time(4); }, false,
                     short_text, short_memo,
                     logger::error, "该局时长未超过5分钟 玩家[p1, 4]"},
        judge_case_t{"duration_5", [](auto&, auto&, auto& m) { m.set_duration_time(5); }, true, "",
                     nullptr,
                     logger::debug, target_check(20, 10)},
        judge_case_t{"kills_100_valid",
                     [](auto&, auto&, auto& m) {
                       // 100 kills with a streak of 100 and contribution 10000 is still valid; 101
                       // kills is cheating.
                       m.set_kills(100);
                       m.set_continuoues(100);
                       m.set_contribution(10000);
                     },
                     true, "", nullptr,
                     logger::debug, target_check(100, 10)},
        judge_case_t{"kills_101", [](auto&, auto&, auto& m) { m.set_kills(101); }, false,
                     cheat_text, "作弊数据",
                     logger::error, cheat_line},
        judge_case_t{"streak_above_kills",
                     [](auto&, auto&, auto& m) {
                       // A streak of 11 above 10 kills counts as cheating.
                       m.set_kills(10);
                       m.set_continuoues(11);
                     },
                     false, cheat_text, "作弊数据",
                     logger::error, cheat_line},
        judge_case_t{"contribution_without_kills",
                     [](auto&, auto&, auto& m) {
                       // Contribution 1 with no kills is cheating, while all three at zero pass
                       // validity and fail only on the target of 10.
                       m.set_kills(0);
                       m.set_continuoues(0);
                       m.set_contribution(1);
                     },
                     false, cheat_text, "作弊数据",
                     logger::error, cheat_line},
        judge_case_t{"no_kills_valid_then_target",
                     [](auto&, auto&, auto& m) {
                       m.set_kills(0);
                       m.set_continuoues(0);
                       m.set_contribution(0);
                     },
                     false, target_text, "未达成活动达成条件(杀敌10)",
                     logger::info, "判断玩家[p1]数据[0]是否达成条件[10]失败"},
        judge_case_t{"disabled_before_level",
                     [](auto& a, auto& u, auto&) {
                       a.set_enable(false);
                       u.set_level(1);
                     },
                     false, disabled_text, "活动未开启",
                     logger::info, "活动[7]未启用"},
        judge_case_t{"short_before_disabled",
                     [](auto& a, auto&, auto& m) {
                       a.set_enable(false);
                       m.set_duration_time(1);
                     },
                     false, short_text, short_memo,
                     logger::error, "该局时长未超过5分钟 玩家[p1, 1]"},
        judge_case_t{"range_in_period",
                     [](auto& a, auto&, auto&) {
                       // A range activity passes when now lies between start and stop.
                       a.set_type(arena::info::range);
                       a.set_start_time(now - 3600);
                       a.set_stop_time(now + 3600);
                     },
                     true, "", nullptr,
                     logger::debug, target_check(20, 10)},
        judge_case_t{"range_over",
                     [](auto& a, auto&, auto&) {
                       a.set_type(arena::info::range);
                       a.set_start_time(now - 3600);
                       a.set_stop_time(now - 1);
                     },
                     false, period_text, "未在该活动周期内",
                     logger::info,
                     "判断是否在有效期[" + std::to_string(now - 3600) + "-" +
                         std::to_string(now - 1) + "] 当前时间["},
        judge_case_t{"per_day_ignores_period",
                     [](auto& a, auto&, auto&) {
                       // The default type ignores start and stop, even for a window that ended an
                       // hour ago.
                       a.set_start_time(now - 7200);
                       a.set_stop_time(now - 3600);
                     },
                     true, "", nullptr,
                     logger::debug, target_check(20, 10)},
        judge_case_t{"level_equal", [](auto&, auto& u, auto&) { u.set_level(3); }, true, "", nullptr,
                     logger::debug, target_check(20, 10)},
        judge_case_t{"level_low", [](auto&, auto& u, auto&) { u.set_level(2); }, false, level_text,
                     "等级未符合活动条件(3)",
                     logger::info, "判断玩家[p1]等级[2]是否满足条件[3]失败"},
        judge_case_t{"mode_mismatch", [](auto& a, auto&, auto&) { a.set_mode(2); }, false,
                     mode_text, "游戏模式不匹配(排位赛)",
                     logger::info, "判断玩家[p1]当局数据[1]是否匹配游戏模式[2]失败"},
        judge_case_t{"mode_unset_reads_invalid",
                     [](auto& a, auto&, auto& m) {
                       // A match without pvp_type_info reads as mode 3 in the log, while the memo
                       // names the activity's mode 0.
                       a.set_mode(0);
                       m.clear_pvp_type_info();
                     },
                     false, mode_text, "游戏模式不匹配(人机)",
                     logger::info, "判断玩家[p1]当局数据[3]是否匹配游戏模式[0]失败"},
        judge_case_t{"quota_zero", [](auto& a, auto&, auto&) { a.set_perday_cnt(0); }, false,
                     quota_text, "领奖次数已达到上限(0)",
                     logger::info, "判断玩家[p1]领奖数[0]是否已超[0]失败"},
        judge_case_t{"damage_target_0",
                     [](auto& a, auto&, auto&) {
                       // The default match's damage figure is 0, so target 0 is met and target 1
                       // is missed.
                       a.set_style(arena::info::damage);
                       a.set_target(0);
                     },
                     true, "", nullptr,
                     logger::debug, target_check(0, 0)},
        judge_case_t{"damage_target_1",
                     [](auto& a, auto&, auto&) {
                       a.set_style(arena::info::damage);
                       a.set_target(1);
                     },
                     false, target_text, "未达成活动达成条件(伤害量1)",
                     logger::info, "判断玩家[p1]数据[0]是否达成条件[1]失败"}),
    [](const ::testing::TestParamInfo<judge_case_t>& info) { return std::string(info.param.name); });

// Only the opening line converts the activity and player names to GBK; the duration line puts the
// player's name into GBK text unchanged.
TEST_F(arena_fixture_t, failure_lines_are_gbk_with_names_as_received) {
  auto activity = make_activity(7);
  activity->set_name("守望");
  auto user = make_user("玩家");
  auto match = make_match();
  match->set_duration_time(4);
  tapir_http::arena_record record;
  judge(activity, user, match, record);

  EXPECT_TRUE(logs.has(logger::info, gbk("开始判断活动[7 ") + gbk("守望") + gbk("] 玩家[") +
                                         gbk("玩家") + gbk("]...")));
  // Later lines carry the name in its received UTF-8 form.
  EXPECT_TRUE(logs.has(logger::error, gbk("该局时长未超过5分钟 玩家[") + "玩家" + ", 4]"));
}

TEST_F(arena_fixture_t, quota_counts_prizes_of_the_activity_type) {
  auto activity = make_activity(7);
  // One prize counted for p1 on activity 7 reaches the default daily limit of 1 (the log shows
  // "[1]...[1]"), so the quota rule fails.
  state().prize_counter(arena::info::per_day).increment("p1", 7);
  tapir_http::arena_record record;
  EXPECT_FALSE(judge(activity, make_user(), make_match(), record));
  EXPECT_EQ(record.infos(0).memo(), "领奖次数已达到上限(1)");
  EXPECT_TRUE(logs.has(logger::info, gbk("判断玩家[") + "p1" + gbk("]领奖数[1]是否已超[1]失败")));

  // A count under another type does not matter.
  sent.clear();
  // The per_week counter is separate and still at 0, so the same player passes.
  auto weekly = make_activity(8);
  weekly->set_type(arena::info::per_week);
  EXPECT_TRUE(judge(weekly, make_user(), make_match(), record));
}

// Kill figures over a sequence of matches: best match for single, sum for per_day.
TEST_F(arena_fixture_t, single_keeps_best_match_per_day_sums) {
  auto single = make_activity(1);
  single->set_type(arena::info::single);
  single->set_perday_cnt(10);
  auto per_day = make_activity(2);
  per_day->set_perday_cnt(10);

  std::vector<bool> single_results, per_day_results;
  // Against target 10, single keeps the best match (6, 9, 10) and passes only on the third;
  // per_day sums (6, 15, 25) and passes from the second.
  for (std::uint32_t kills : {6u, 9u, 10u}) {
    tapir_http::arena_record record;
    single_results.push_back(judge(single, make_user(), make_match(kills), record));
    per_day_results.push_back(judge(per_day, make_user(), make_match(kills), record));
  }
  EXPECT_EQ(single_results, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(per_day_results, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(record_of(1, "p1")->kills(), 10u);
  EXPECT_EQ(record_of(2, "p1")->kills(), 25u);
}

TEST_F(arena_fixture_t, winning_streak_runs_and_resets) {
  auto streak = make_activity(3);
  streak->set_style(arena::info::winningstreak);
  streak->set_target(5);
  streak->set_perday_cnt(10);
  auto single = make_activity(4);
  single->set_type(arena::info::single);
  single->set_style(arena::info::winningstreak);
  single->set_perday_cnt(10);

  std::vector<std::uint32_t> wins, fails;
  using rs = arena::singledata;
  // The streak walks 1, 2, 0, 1, 0 wins and 0, 0, 1, 0, 1 losses: a loss or a draw ends a winning
  // streak and counts as a loss; wins total 3.
  for (auto state : {rs::win, rs::win, rs::fail, rs::win, rs::draw}) {
    auto match = make_match();
    match->set_state_info(state);
    tapir_http::arena_record record;
    judge(streak, make_user(), match, record);
    judge(single, make_user(), match, record);
    wins.push_back(record_of(3, "p1")->continue_win());
    fails.push_back(record_of(3, "p1")->continue_fail());
  }
  EXPECT_EQ(wins, (std::vector<std::uint32_t>{1, 2, 0, 1, 0}));
  EXPECT_EQ(fails, (std::vector<std::uint32_t>{0, 0, 1, 0, 1}));
  EXPECT_EQ(record_of(3, "p1")->wins(), 3u);
  // The single activity keeps no streak, so its continue_win stays 0.
  EXPECT_EQ(record_of(4, "p1")->continue_win(), 0u);
}

TEST_F(arena_fixture_t, statistics_are_stored_and_only_after_rules_pass) {
  auto activity = make_activity(7);
  // The target is missed, yet the match's figures are added and stored, since the rules before the
  // target passed.
  activity->set_target(1000);  // never reached
  tapir_http::arena_record record;
  EXPECT_FALSE(judge(activity, make_user(), make_match(20), record));
  auto rows = stored_statistics();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->user(), "p1");
  EXPECT_EQ(rows[0]->gamesid(), 7u);
  EXPECT_EQ(rows[0]->kills(), 20u);
  EXPECT_EQ(rows[0]->header_img_id(), 4u);
  EXPECT_EQ(rows[0]->wins(), 1u);

  // A match failing a rule adds nothing.
  auto short_match = make_match(30);
  // A duration of 2 fails the duration rule, so neither the record in memory nor the stored row
  // gains the 30 kills.
  short_match->set_duration_time(2);
  judge(activity, make_user(), short_match, record);
  EXPECT_EQ(record_of(7, "p1")->kills(), 20u);
  EXPECT_EQ(stored_statistics()[0]->kills(), 20u);
}

// Style and mode names come from a table; numbers without a row (style 7, modes 3 and -1) read as
// "".
TEST(names_test, styles_and_modes_without_a_row_read_empty) {
  EXPECT_EQ(tapir::arena::style_name(0), "杀敌");
  EXPECT_EQ(tapir::arena::style_name(6), "连跪");
  EXPECT_EQ(tapir::arena::style_name(7), "");
  EXPECT_EQ(tapir::arena::mode_name(2), "排位赛");
  EXPECT_EQ(tapir::arena::mode_name(3), "");
  EXPECT_EQ(tapir::arena::mode_name(-1), "");
}

TEST(accumulate_statistics_test, single_leaves_streaks_per_day_leaves_bekills) {
  arena::info single;
  single.set_id(1);
  single.set_type(arena::info::single);
  arena::info range;
  range.set_id(2);
  range.set_type(arena::info::range);
  arena::user_login user;
  user.set_user_name("u");
  arena::singledata match;
  match.set_kills(3);
  match.set_bekills(4);
  match.set_continuoues(2);
  match.set_duration_time(7);
  match.set_is_best(true);
  match.set_state_info(arena::singledata::win);

  // For single, a second identical match leaves kills 3, bekills 4, streak 2 and best 1 as they
  // were, and wins stays unset.
  arena::statistics s1;
  accumulate_statistics(s1, single, match, user);
  accumulate_statistics(s1, single, match, user);
  EXPECT_EQ(s1.kills(), 3u);
  EXPECT_EQ(s1.bekills(), 4u);
  EXPECT_EQ(s1.continuoues(), 2u);
  EXPECT_EQ(s1.best_of_all(), 1u);
  EXPECT_FALSE(s1.has_wins());

  arena::statistics s2;
  // Sums are unsigned 32-bit: 0xFFFFFFFF + 3 wraps to 2, and another 3 gives 5.
  s2.set_kills(0xFFFFFFFFu);  // sums wrap
  accumulate_statistics(s2, range, match, user);
  accumulate_statistics(s2, range, match, user);
  EXPECT_EQ(s2.kills(), 5u);
  // A range activity adds durations (7 + 7 = 14), best flags and wins, leaves bekills unset, and
  // copies the activity's id and the user's name.
  EXPECT_EQ(s2.duration_times(), 14u);
  EXPECT_EQ(s2.best_of_all(), 2u);
  EXPECT_EQ(s2.wins(), 2u);
  EXPECT_FALSE(s2.has_bekills());
  EXPECT_EQ(s2.gamesid(), 2u);
  EXPECT_EQ(s2.user(), "u");
}

}  // namespace
}  // namespace arena_test
