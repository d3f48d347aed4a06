// Match intake and the worker: what an inactive configuration answers, and
// the order of everything a judged match sends.

#include <atomic>
#include <stdexcept>
#include <utility>

#include "arena_fixture.h"
#include "client.pb.h"
#include "tests/support/db_rows.h"

namespace arena_test {
namespace {

// Each test runs against a started user-message component; if start returns false, SetUp fails and
// the test body does not run.
class worker_test : public arena_fixture_t {
 protected:
  void SetUp() override { ASSERT_TRUE(users->start()); }

  // Builds a result from the fixture's user and a match with the given kills. start_time is pinned
  // to 1700000000 so the record can be checked exactly. time is cleared, and the judged record
  // then carries a time that the record test finds between its own start and end.
  std::shared_ptr<arena::match_result> result(std::uint32_t kills = 20) {
    auto r = std::make_shared<arena::match_result>();
    r->mutable_user()->CopyFrom(*make_user());
    r->mutable_data()->CopyFrom(*make_match(kills));
    r->mutable_data()->set_start_time(1700000000);
    r->mutable_data()->clear_time();
    return r;
  }

  // Registers center user cu1 for that ip. Tests that expect a report_rewards_req, or a
  // center_user_id of cu1 in the record, call this first; without it a passed activity is not
  // reported.
  void login(const std::string& ip) {
    auto l = std::make_shared<client::center_user_login>();
    l->set_center_user_id("cu1");
    l->set_center_user_token("tok");
    l->set_ip(ip);
    data->set_login(l);
  }

  // Counts stored matches with times from 0 to 100 s past now, so a match stored during the test
  // is always inside the range.
  std::size_t stored_matches() { return data->single_data_between(0, seconds_now() + 100).size(); }

  // Rows of a table that are committed to the database file, read through a
  // connection of our own; -1 when it cannot be read.
  long long committed_rows(const std::string& table) {
    return test_support::count_rows(dir.file("arena.db"), table);
  }
};

// 28800 s and 79200 s are 8:00 and 22:00, which is the window the reply text names. The replies
// come for activity 9 and then 5, although 5 was inserted first.
TEST_F(worker_test, inactive_config_answers_once_per_activity_and_stores_nothing) {
  data->set_config(make_config(false, 28800, 79200));
  data->insert_activity(5, make_activity(5));
  data->insert_activity(9, make_activity(9));

  // The inactive path answers at once and returns null for the result.
  EXPECT_EQ(users->on_single_data("10.0.0.5", result()), nullptr);

  auto replies = sent.of<arena::not_achieved>();
  ASSERT_EQ(sent.all().size(), 2u);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]->activily_id(), 9u);
  EXPECT_EQ(replies[1]->activily_id(), 5u);
  for (const auto& r : replies) {
    EXPECT_EQ(r->ip(), "10.0.0.5");
    EXPECT_EQ(r->msg(), "上局比赛，未在活动有效期内，请在8:0——22:0参与活动！");
  }
  // gbk converts the expected text because log lines are compared in GBK.
  EXPECT_TRUE(logs.has(logger::notice, gbk("活动未开启[0 28800~79200]")));
  EXPECT_EQ(stored_matches(), 0u);
  // The texts are read under their own mutex because the worker thread may use them. The inactive
  // path leaves none behind.
  std::lock_guard<std::mutex> lock(state().not_achieved_texts.mutex);
  EXPECT_TRUE(state().not_achieved_texts.texts.empty());
}

// A start of 50000 after a stop of 40000 leaves an empty window, so an enabled config still counts
// as inactive. 0 to 86399 covers every second of a day.
TEST_F(worker_test, window_decides_when_enabled) {
  // start after stop: never active.
  data->set_config(make_config(true, 50000, 40000));
  EXPECT_FALSE(tapir::arena::basic_config_active(*data->get_config()));
  data->insert_activity(5, make_activity(5));
  users->on_single_data("10.0.0.5", result());
  // An enabled config outside its window answers like a disabled one: one not_achieved per
  // activity and nothing else.
  EXPECT_EQ(sent.types(), (std::vector<std::string>{"arena.not_achieved"}));

  EXPECT_TRUE(tapir::arena::basic_config_active(*make_config(true, 0, 86399)));
}

// Replies are per activity, so with no activities an inactive config sends nothing at all.
TEST_F(worker_test, inactive_without_activities_sends_nothing) {
  data->set_config(make_config(false));
  users->on_single_data("10.0.0.5", result());
  EXPECT_TRUE(sent.all().empty());
}

// Activity 9's target of 1000 cannot be met by a 20-kill match, while activity 5 passes. Each
// activity in turn gets an update and a not_achieved, where a pass carries an empty msg. The
// passed activity's report follows, and the record comes last.
TEST_F(worker_test, judged_match_sends_per_activity_then_the_record) {
  data->set_config(make_config());
  auto failing = make_activity(9);
  failing->set_target(1000);
  data->insert_activity(9, failing);
  data->insert_activity(5, make_activity(5));
  login("10.0.0.5");

  const std::int64_t before = seconds_now();
  users->on_single_data("10.0.0.5", result());
  // Sending happens on the worker. The record is the last message, so once it has arrived the
  // whole sequence can be compared.
  ASSERT_TRUE(sent.wait_for("tapir_http.arena_record"));

  EXPECT_EQ(sent.types(), (std::vector<std::string>{
                              "arena.notify_update_data", "arena.not_achieved",  // 9
                              "arena.notify_update_data", "arena.not_achieved",  // 5
                              "arena.report_rewards_req", "tapir_http.arena_record"}));
  auto na = sent.of<arena::not_achieved>();
  EXPECT_EQ(na[0]->activily_id(), 9u);
  EXPECT_EQ(na[0]->msg(), "上局比赛，您未完成活动达成条件，请再接再厉！");
  EXPECT_EQ(na[1]->activily_id(), 5u);
  EXPECT_EQ(na[1]->msg(), "");
  auto req = sent.of<arena::report_rewards_req>()[0];
  EXPECT_EQ(req->activily_id(), 5u);
  EXPECT_EQ(req->center_user_id(), "cu1");

  auto record = sent.of<tapir_http::arena_record>()[0];
  EXPECT_EQ(record->center_user_id(), "cu1");
  EXPECT_EQ(record->computer_num(), "12");
  EXPECT_EQ(record->role(), "p1");
  EXPECT_EQ(record->mode(), "快速匹配");
  EXPECT_EQ(record->start_time(), 1700000000);
  EXPECT_GE(record->time(), before);
  EXPECT_LE(record->time(), seconds_now());
  EXPECT_FALSE(record->has_qq());
  ASSERT_EQ(record->infos_size(), 2);
  EXPECT_EQ(record->infos(0).activily_name(), "act9");
  EXPECT_FALSE(record->infos(0).is_suc());
  // The failure memo names the unmet target, here 1000 kills.
  EXPECT_EQ(record->infos(0).memo(), "未达成活动达成条件(杀敌1000)");
  EXPECT_EQ(record->infos(1).activily_name(), "act5");
  EXPECT_TRUE(record->infos(1).is_suc());

  auto stored = data->single_data_between(0, seconds_now() + 100);
  ASSERT_EQ(stored.size(), 1u);
  // The stored match and the record share one timestamp.
  EXPECT_EQ(stored[0]->time(), record->time());
  EXPECT_EQ(stored[0]->user_name(), "p1");
}

// The match row and the statistics of every judged activity are stored
// before the first of the match's messages goes.
TEST_F(worker_test, a_match_sends_nothing_before_its_rows_are_stored) {
  data->set_config(make_config());
  data->insert_activity(9, make_activity(9));
  data->insert_activity(5, make_activity(5));
  std::vector<std::pair<long long, long long>> rows_at_send;  // match rows, statistics rows
  // Runs on every send and counts committed rows through a separate connection, so rows still held
  // in an open transaction do not count.
  on_send = [&](const tapir::pb::message_ptr_t&) {
    rows_at_send.emplace_back(committed_rows("singledata"), committed_rows("usergamestatistics"));
  };

  users->on_single_data("10.0.0.5", result());
  ASSERT_TRUE(sent.wait_for("tapir_http.arena_record"));

  ASSERT_EQ(rows_at_send.size(), 5u);  // two per activity, then the record
  // Each of the five sends sees one match row and two statistics rows, one for each judged
  // activity.
  for (const auto& rows : rows_at_send) EXPECT_EQ(rows, std::make_pair(1LL, 2LL));
}

// An exception in the middle of a judgement: the activities judged so far and
// the one under way are still announced, in order; the rest of the match and
// its record are not. The next match goes through whole.
TEST_F(worker_test, a_match_cut_short_sends_what_it_built_and_the_next_goes_whole) {
  data->set_config(make_config());
  // Room for both matches' prizes: a report not answered yet counts.
  auto twice = make_activity(9);
  twice->set_perday_cnt(2);
  data->insert_activity(9, twice);
  auto disabled = make_activity(5);
  // A disabled activity still gets an update and a not_achieved. Its log line is used as the point
  // where the exception is injected.
  disabled->set_enable(false);
  data->insert_activity(5, disabled);
  data->insert_activity(2, make_activity(2));
  login("10.0.0.5");
  // The disabled activity's failure line is written halfway through its
  // judgement: the first time, it throws.
  std::atomic<bool> thrown{false};
  // exchange lets only the first matching log line throw, so the second match's judgement of
  // activity 5 completes.
  on_log = [&](logger::level_t, const std::string& text) {
    if (text == gbk("活动[5]未启用") && !thrown.exchange(true))
      throw std::runtime_error("judgement broke");
  };

  // Both matches are queued before any waiting. The single record that arrives therefore belongs
  // to the second match, as the three infos confirm.
  users->on_single_data("10.0.0.5", result());
  users->on_single_data("10.0.0.5", result());
  ASSERT_TRUE(sent.wait_for("tapir_http.arena_record"));

  // The first match stops after activity 5's messages: activity 2 and its record never go. It is
  // still stored, as stored_matches of 2 shows.
  EXPECT_EQ(sent.types(), (std::vector<std::string>{
                              // first match, cut short in activity 5
                              "arena.notify_update_data", "arena.not_achieved",  // 9
                              "arena.report_rewards_req",                        // 9
                              "arena.notify_update_data", "arena.not_achieved",  // 5
                              // second match
                              "arena.notify_update_data", "arena.not_achieved",  // 9
                              "arena.report_rewards_req",                        // 9
                              "arena.notify_update_data", "arena.not_achieved",  // 5
                              "arena.notify_update_data", "arena.not_achieved",  // 2
                              "arena.report_rewards_req",                        // 2
                              "tapir_http.arena_record"}));
  auto na = sent.of<arena::not_achieved>();
  ASSERT_EQ(na.size(), 5u);
  EXPECT_EQ(na[1]->activily_id(), 5u);
  EXPECT_EQ(na[4]->activily_id(), 2u);
  EXPECT_EQ(sent.of<tapir_http::arena_record>()[0]->infos_size(), 3);
  EXPECT_TRUE(logs.has(logger::error, "judgement broke"));
  EXPECT_EQ(stored_matches(), 2u);
}

// Activity 5 passes, but with no login no report_rewards_req is sent and the record's
// center_user_id stays empty.
TEST_F(worker_test, passed_activity_without_login_is_not_reported) {
  data->set_config(make_config());
  data->insert_activity(5, make_activity(5));
  users->on_single_data("10.0.0.5", result());
  ASSERT_TRUE(sent.wait_for("tapir_http.arena_record"));
  EXPECT_EQ(sent.types(), (std::vector<std::string>{"arena.notify_update_data",
                                                    "arena.not_achieved",
                                                    "tapir_http.arena_record"}));
  EXPECT_EQ(sent.of<tapir_http::arena_record>()[0]->center_user_id(), "");
}

TEST_F(worker_test, active_without_activities_stores_and_sends_an_empty_record) {
  data->set_config(make_config());
  auto r = result();
  // Without pvp type info the record still sets mode, as an empty string.
  r->mutable_data()->clear_pvp_type_info();
  users->on_single_data("10.0.0.5", r);
  ASSERT_TRUE(sent.wait_for("tapir_http.arena_record"));
  auto record = sent.of<tapir_http::arena_record>()[0];
  EXPECT_EQ(record->infos_size(), 0);
  EXPECT_TRUE(record->has_mode());
  EXPECT_EQ(record->mode(), "");
  EXPECT_EQ(stored_matches(), 1u);
}

TEST_F(worker_test, result_without_user_or_data_is_judged_with_defaults) {
  data->set_config(make_config());
  data->insert_activity(5, make_activity(5));
  // An empty ip and a default result are still judged. The default match fails the five-minute
  // duration check, and the reply keeps the empty ip.
  users->on_single_data("", std::make_shared<arena::match_result>());
  ASSERT_TRUE(sent.wait_for("tapir_http.arena_record"));
  auto na = sent.of<arena::not_achieved>();
  ASSERT_EQ(na.size(), 1u);
  EXPECT_EQ(na[0]->ip(), "");
  EXPECT_EQ(na[0]->msg(), "上局比赛时间少于5分钟，游戏结果无效。");
}

TEST_F(worker_test, results_are_judged_in_arrival_order) {
  data->set_config(make_config());
  auto activity = make_activity(5);
  activity->set_perday_cnt(100);
  // 20 kills alone stay below 25, and only with the following 10 does the activity pass. A false
  // then true result therefore shows the order in which the worker judged the two matches.
  activity->set_target(25);  // reached by the second match only
  data->insert_activity(5, activity);
  users->on_single_data("10.0.0.5", result(20));
  users->on_single_data("10.0.0.5", result(10));
  // Waits until two records have been sent.
  ASSERT_TRUE(sent.wait_for("tapir_http.arena_record", 2));
  auto records = sent.of<tapir_http::arena_record>();
  EXPECT_FALSE(records[0]->infos(0).is_suc());
  EXPECT_TRUE(records[1]->infos(0).is_suc());
}

// A throwing task and a null task are queued ahead of a flag-setting task. The flag being set
// within 10 s shows the worker survived both. The exception's text appears in an error log line.
TEST_F(worker_test, throwing_task_logs_its_text_and_the_worker_goes_on) {
  users->post_task([] { throw std::runtime_error("task broke"); });
  users->post_task(nullptr);
  bool ran = false;
  std::mutex m;
  std::condition_variable cv;
  users->post_task([&] {
    std::lock_guard<std::mutex> lock(m);
    ran = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return ran; }));
  EXPECT_TRUE(logs.has(logger::error, "task broke"));
}

}  // namespace
}  // namespace arena_test
