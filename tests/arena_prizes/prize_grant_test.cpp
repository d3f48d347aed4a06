/*
 * Exercises the users service's handling of a granted prize (on_rewards_granted) and of a prize
 * report (report_rewards) inside an arena environment with a database. One helper builds the grant
 * acknowledgement with names that must be ignored, and two helpers read every prizelog and
 * statistics row back from the database. The grant tests check the order of outgoing messages and
 * the notice texts taken from the activity definition. They also check the prize counters for each
 * type, the stored and in-memory prize log, and the cleared statistics record. The report test
 * checks that only players with a centre login and a token are reported, and that the logged
 * request masks the token.
 */
#include <gtest/gtest.h>

#include "arena_env.h"
#include "client.pb.h"
#include "console.pb.h"
#include "core.pb.h"
#include "voice_cli.pb.h"
#include "tests/support/local_time.h"

namespace {

using arena_test::arena_env_t;
using test_support::seconds_now;

// The ack carries the request fields plus points and a reward name; the activity id decides which
// activity is granted, and the player, computer and ip fill the notices and the prize row.
std::shared_ptr<::arena::report_rewards_ack> make_ack(std::uint64_t activity, const std::string& player,
                                                      const std::string& computer, const std::string& ip) {
  auto ack = std::make_shared<::arena::report_rewards_ack>();
  auto* req = ack->mutable_ack();
  req->set_ip(ip);
  req->set_activily_id(activity);
  req->set_center_user_id("center-1");
  req->set_center_user_token("token-1");
  req->set_computer_num(computer);
  // The notices take their names from the activity, not from these.
  req->set_rewards_name("ignored prize");
  req->set_activily_name("ignored activity");
  req->set_arena_user(player);
  ack->set_points(99);
  ack->set_rewards_name("ignored too");
  return ack;
}

// Collects rows through the database's callback select, one push per row, so a size check counts
// the stored rows exactly.
std::vector<std::shared_ptr<::arena::prizelog>> stored_prizes(tapir::arena::db_t& db) {
  std::vector<std::shared_ptr<::arena::prizelog>> rows;
  db.select_prizelog([&](const std::shared_ptr<::arena::prizelog>& r) { rows.push_back(r); });
  return rows;
}

std::vector<std::shared_ptr<::arena::statistics>> stored_statistics(tapir::arena::db_t& db) {
  std::vector<std::shared_ptr<::arena::statistics>> rows;
  db.select_statistics([&](const std::shared_ptr<::arena::statistics>& r) { rows.push_back(r); });
  return rows;
}

class prize_grant : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env.opened); }
  arena_env_t env;
};

TEST_F(prize_grant, grant_counts_logs_clears_and_announces_in_order) {
  struct case_t {
    std::uint32_t achieve_voice;
    bool voice;
  };
  // Each achieve_voice value gets a fresh environment e, so captures, counters and rows of one
  // case cannot leak into the next; values 1 and 3 speak, 0 and 2 do not.
  for (const case_t c : {case_t{0, false}, case_t{1, true}, case_t{2, false}, case_t{3, true}}) {
    SCOPED_TRACE(c.achieve_voice);
    arena_env_t e;
    ASSERT_TRUE(e.opened);
    // Activities are enabled over the whole day, from second 0 to 86399, with the case's voice
    // setting.
    e.set_config(true, 0, 86399, c.achieve_voice);
    e.add_activity(7, ::arena::info::per_day, ::arena::info::kill);
    // The record is kept so its counters can be checked after the grant clears them.
    auto record = e.add_statistics(7, "player");

    // before and after bracket the grant, so the stored obtaintime must fall between them.
    const std::int64_t before = seconds_now();
    e.users.on_rewards_granted(make_ack(7, "player", "12", "10.0.0.5"));
    const std::int64_t after = seconds_now();

    // Expected send order: the voice first when it is enabled, then the realtime notice, the chat
    // broadcast, the rewards message and the update notification.
    std::vector<std::string> expected;
    if (c.voice) expected.push_back("voice_cli.voice_cmd");
    for (const char* t : {"console.realtime_msg", "core.im_broadcast", "core.rewards_msg",
                          "arena.notify_update_data"}) {
      expected.push_back(t);
    }
    EXPECT_EQ(e.capture.sent_types(), expected);

    if (c.voice) {
      auto voices = e.capture.voices();
      ASSERT_EQ(voices.size(), 1u);
      EXPECT_EQ(voices[0].theme, "");
      // Prize voices go to host 0, unlike the login greeting, which goes to host 1.
      EXPECT_EQ(voices[0].hosts, std::vector<std::uint32_t>{0});
      EXPECT_TRUE(voices[0].times.empty());
      EXPECT_EQ(voices[0].contents,
                (std::vector<std::string>{"12", "号机的玩家完成了守望先锋", "杀敌", "ARENA活动获奖播报"}));
    }

    // names come from the activity definition
    auto realtime = e.sent_of<console::realtime_msg>();
    ASSERT_EQ(realtime.size(), 1u);
    EXPECT_EQ(realtime[0]->description(), "[12]号机在[杀敌挑战7]活动中获得了奖品[饮料7]，请派发奖品");
    auto rewards = e.sent_of<core::rewards_msg>();
    ASSERT_EQ(rewards.size(), 1u);
    EXPECT_EQ(rewards[0]->activily_name(), "杀敌挑战7");
    EXPECT_EQ(rewards[0]->rewards_name(), "饮料7");
    auto notify = e.sent_of<::arena::notify_update_data>();
    ASSERT_EQ(notify.size(), 1u);
    EXPECT_EQ(notify[0]->ip(), "10.0.0.5");

    // The grant counts against the activity's own type, per_day here; the single counter for the
    // same player and activity stays at 0.
    EXPECT_EQ(e.users.state().prize_counts.of(::arena::info::per_day).get("player", 7), 1u);
    EXPECT_EQ(e.users.state().prize_counts.of(::arena::info::single).get("player", 7), 0u);

    auto prizes = stored_prizes(e.db);
    ASSERT_EQ(prizes.size(), 1u);
    EXPECT_EQ(prizes[0]->gamesid(), 7u);
    EXPECT_EQ(prizes[0]->user(), "player");
    EXPECT_EQ(prizes[0]->computernumber(), "12");
    EXPECT_GE(prizes[0]->obtaintime(), before);
    EXPECT_LE(prizes[0]->obtaintime(), after);
    std::size_t in_memory = 0;
    // The in-memory prize log must hold exactly the stored row, keyed by the id the database gave
    // it.
    e.data.for_each_prize_log([&](std::uint64_t id, const std::shared_ptr<::arena::prizelog>& row) {
      EXPECT_EQ(id, prizes[0]->id());
      EXPECT_EQ(row->id(), id);
      ++in_memory;
    });
    EXPECT_EQ(in_memory, 1u);

    // counters cleared and absent; user, activity and picture kept
    EXPECT_FALSE(record->has_kills());
    EXPECT_FALSE(record->has_wins());
    EXPECT_FALSE(record->has_duration_times());
    EXPECT_FALSE(record->has_continue_fail());
    EXPECT_EQ(record->kills(), 0u);
    EXPECT_EQ(record->header_img_id(), 6u);
    EXPECT_EQ(record->user(), "player");
    auto stats = stored_statistics(e.db);
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0]->kills(), 0u);
    EXPECT_EQ(stats[0]->wins(), 0u);
    EXPECT_EQ(stats[0]->header_img_id(), 6u);

    // The log line names the centre user id and the player from the ack, and the activity id,
    // activity name and reward id 47 from the definition.
    EXPECT_TRUE(e.capture.logged(logger::info, "玩家[center-1 player] 获得活动[7 杀敌挑战7]的奖励[47]"));
    EXPECT_TRUE(e.capture.logged(logger::info, "是否开启获奖语音播报[" + std::to_string(c.achieve_voice) + "]"));
  }
}

TEST_F(prize_grant, unknown_activity_changes_nothing) {
  env.add_activity(7, ::arena::info::per_day, ::arena::info::kill);
  auto record = env.add_statistics(7, "player");
  // Activity 99 is not defined, so the grant stops before it sends, stores or counts anything.
  env.users.on_rewards_granted(make_ack(99, "player", "12", "10.0.0.5"));

  EXPECT_TRUE(env.capture.sent().empty());
  EXPECT_TRUE(env.capture.logged(logger::error, "活动[99]已经不存在 不能中奖"));
  EXPECT_TRUE(stored_prizes(env.db).empty());
  // The record keeps its kills of 9 untouched.
  EXPECT_EQ(record->kills(), 9u);
  // Every prize type from 0 to 3 is checked, so no counter moved anywhere.
  for (int type = 0; type < 4; ++type) EXPECT_EQ(env.users.state().prize_counts.of(type).get("player", 99), 0u);
}

// Nothing deduplicates acks: each one stores a row, counts once and sends its own notices.
TEST_F(prize_grant, repeated_ack_grants_twice) {
  env.add_activity(3, ::arena::info::per_week, ::arena::info::winningcount);
  env.users.on_rewards_granted(make_ack(3, "p", "5", "10.0.0.9"));
  env.users.on_rewards_granted(make_ack(3, "p", "5", "10.0.0.9"));

  EXPECT_EQ(stored_prizes(env.db).size(), 2u);
  EXPECT_EQ(env.users.state().prize_counts.of(::arena::info::per_week).get("p", 3), 2u);
  EXPECT_EQ(env.sent_of<core::im_broadcast>().size(), 2u);
  EXPECT_EQ(env.sent_of<::arena::notify_update_data>().size(), 2u);
}

TEST_F(prize_grant, player_without_statistics_writes_no_statistics_row) {
  env.add_activity(3, ::arena::info::single, ::arena::info::best);
  env.add_statistics(3, "someone else");
  // The only record belongs to another player, and add_statistics wrote no row for it either, so
  // an empty statistics table shows the grant wrote nothing for p while the prize row is still
  // stored.
  env.users.on_rewards_granted(make_ack(3, "p", "5", "10.0.0.9"));
  EXPECT_TRUE(stored_statistics(env.db).empty());
  EXPECT_EQ(stored_prizes(env.db).size(), 1u);
}

TEST_F(prize_grant, prize_voice_text) {
  // the voice goes out whatever the activities' state
  env.set_config(false, 0, 0, ::arena::basic_config::winning);
  env.add_activity(4, ::arena::info::range, ::arena::info::evenkneeling);
  env.users.on_rewards_granted(make_ack(4, "p", "5", "10.0.0.9"));
  auto cmd = env.sent_of<voice_cli::voice_cmd>();
  ASSERT_EQ(cmd.size(), 1u);
  EXPECT_EQ(cmd[0]->voice_json(),
            R"({ "hosts":[0], "contents":["5","号机的玩家完成了守望先锋","连跪","ARENA活动获奖播报"],"pre_voice":"天下有情","times":[]})");
}

TEST_F(prize_grant, report_asks_only_for_logged_in_players) {
  auto activity = env.add_activity(7, ::arena::info::per_day, ::arena::info::kill);
  auto login = std::make_shared<client::center_user_login>();
  login->set_center_user_id("c-1");
  login->set_center_user_token("t-1");
  login->set_ip("10.0.0.5");
  env.data.set_login(login);
  auto no_token = std::make_shared<client::center_user_login>();
  no_token->set_center_user_id("c-2");
  no_token->set_ip("10.0.0.6");
  env.data.set_login(no_token);

  // The report carries the ip, computer number and player given here, the centre id and token from
  // the login, and the names from the activity definition.
  env.users.report_rewards("10.0.0.5", activity, "player", "12");
  auto reports = env.sent_of<::arena::report_rewards_req>();
  ASSERT_EQ(reports.size(), 1u);
  const auto& r = *reports[0];
  EXPECT_EQ(r.ip(), "10.0.0.5");
  EXPECT_EQ(r.activily_id(), 7u);
  EXPECT_EQ(r.center_user_id(), "c-1");
  EXPECT_EQ(r.center_user_token(), "t-1");
  EXPECT_EQ(r.computer_num(), "12");
  EXPECT_EQ(r.rewards_name(), "饮料7");
  EXPECT_EQ(r.activily_name(), "杀敌挑战7");
  EXPECT_EQ(r.arena_user(), "player");
  // the request's one-line text between the GBK pieces, the token masked
  const std::string head = tapir::arena::to_gbk("上报玩家[");
  const std::string tail = tapir::arena::to_gbk("] 个人活动[7]中奖...");
  std::size_t report_lines = 0;
  for (const auto& line : env.capture.lines()) {
    // Only info lines that begin with the GBK head count as report lines; the body between head
    // and tail must begin with the request's first fields, show the token as *** and never contain
    // t-1.
    if (line.level != logger::info || line.text.compare(0, head.size(), head) != 0) continue;
    ++report_lines;
    ASSERT_GE(line.text.size(), head.size() + tail.size());
    EXPECT_EQ(line.text.substr(line.text.size() - tail.size()), tail);
    const std::string body = line.text.substr(head.size(), line.text.size() - head.size() - tail.size());
    EXPECT_EQ(body.rfind("ip: \"10.0.0.5\" activily_id: 7 center_user_id: \"c-1\"", 0), 0u) << body;
    EXPECT_NE(body.find("center_user_token: \"***\""), std::string::npos) << body;
    EXPECT_EQ(body.find("t-1"), std::string::npos) << body;
  }
  EXPECT_EQ(report_lines, 1u);

  // Clears the captures so the empty-sent check sees only the two failing reports; a missing token
  // and a missing login give the same error.
  env.capture.clear();
  env.users.report_rewards("10.0.0.6", activity, "p2", "13");
  env.users.report_rewards("10.0.0.7", activity, "p3", "14");
  EXPECT_TRUE(env.capture.sent().empty());
  EXPECT_TRUE(env.capture.logged(logger::error, "上报玩家[p2 10.0.0.6] 个人活动[7]中奖失败[玩家未登录]"));
  EXPECT_TRUE(env.capture.logged(logger::error, "上报玩家[p3 10.0.0.7] 个人活动[7]中奖失败[玩家未登录]"));
}

}  // namespace
