// The whole road of a prize over real sockets: the arena executable runs
// against a stand-in main server on 22201; a terminal reports a winning
// match on 15501; the main server grants the reported prize; arena stores
// it and announces it.

#include <chrono>
#include <iostream>

#include <gtest/gtest.h>

#include "arena/db/db.h"
#include "client.pb.h"
#include "common.pb.h"
#include "console.pb.h"
#include "core.pb.h"
#include "over_watch.pb.h"
#include "tapir_http.pb.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "voice_cli.pb.h"

namespace {

using namespace std::chrono_literals;

// Activities are on for the whole day with the winning voice setting, so a granted prize is
// spoken.
std::shared_ptr<::arena::basic_config> open_config() {
  auto c = std::make_shared<::arena::basic_config>();
  c->set_enable(true);
  c->set_start_time(0);
  c->set_stop_time(86399);
  c->set_achieve_voice(::arena::basic_config::winning);
  return c;
}

// A single per_day kill activity, id 7, with reward 47; its perday_cnt of 1 is the limit that
// later refuses a second prize.
std::shared_ptr<::arena::activilys> one_activity() {
  auto list = std::make_shared<::arena::activilys>();
  auto* a = list->add_infos();
  a->set_id(7);
  a->set_name("杀敌挑战");
  a->set_enable(true);
  a->set_type(::arena::info::per_day);
  a->set_style(::arena::info::kill);
  a->set_target(3);
  a->set_mode(1);
  a->set_user_grade(1);
  a->set_perday_cnt(1);
  a->set_rewards_id(47);
  a->set_rewards_name("饮料");
  a->set_rewards_type_info(core::reward);
  return list;
}

// The centre login with a token lets arena report the player at 10.0.0.5.
std::shared_ptr<client::center_user_login> centre_login() {
  auto login = std::make_shared<client::center_user_login>();
  login->set_center_user_id("c-1");
  login->set_center_user_token("t-1");
  login->set_ip("10.0.0.5");
  return login;
}

std::shared_ptr<::arena::match_result> winning_match() {
  auto m = std::make_shared<::arena::match_result>();
  auto* user = m->mutable_user();
  user->set_user_name("neo");
  user->set_level(10);
  user->set_computer_name("12");
  user->set_ip("10.0.0.5");
  auto* data = m->mutable_data();
  data->set_is_valid(true);
  data->set_state_info(::arena::singledata::win);
  data->set_pvp_type_info(::arena::singledata::quick);
  data->set_duration_time(10);
  data->set_kills(5);
  data->set_user_name("neo");
  return m;
}

TEST(prize_road, winning_match_is_reported_granted_stored_and_announced) {
  // Port 15501 must be free before arena starts, or the terminal could reach another program.
  ASSERT_TRUE(test_support::port_is_free(15501));
  test_support::fake_server_t main_server(22201);
  ASSERT_TRUE(main_server.listening());
  // Answers each report_rewards_req with an ack that copies the request, so arena grants exactly
  // what it reported; any other message gets no reply.
  main_server.set_auto_reply([](const tapir::pb::message_ptr_t& m) -> tapir::pb::message_ptr_t {
    auto req = std::dynamic_pointer_cast<::arena::report_rewards_req>(m);
    if (!req) return nullptr;
    auto ack = std::make_shared<::arena::report_rewards_ack>();
    ack->mutable_ack()->CopyFrom(*req);
    return ack;
  });

  test_support::temp_dir_t dir("arena_prize_road");
  // The executable runs from a copy in a temporary directory, which also holds its database and
  // the output file.
  const std::string exe = test_support::install_copy(TAPIR_BIN_DIR "/arena", dir.path());
  test_support::child_process_t arena(exe, {}, dir.path(), dir.file("output.txt"));
  // Arena counts as up once it has sent its session_type to the main server and opened its
  // terminal port.
  ASSERT_TRUE(main_server.inbox.wait_for<session_type>(1));
  ASSERT_TRUE(test_support::wait_port_open(15501));

  // The configuration, the activity and the centre login go to the latest connection, the one
  // arena opened.
  ASSERT_TRUE(main_server.send_to_last(open_config()));
  ASSERT_TRUE(main_server.send_to_last(one_activity()));
  ASSERT_TRUE(main_server.send_to_last(centre_login()));
  // Answered after everything before it on the same connection is handled.
  auto state = std::make_shared<tapir_http::arena_state_req>();
  state->set_ip("10.0.0.5");
  ASSERT_TRUE(main_server.send_to_last(state));
  ASSERT_TRUE(main_server.inbox.wait_for<tapir_http::arena_state_ack>(1));
  EXPECT_TRUE(main_server.inbox.last<tapir_http::arena_state_ack>()->is_open());

  test_support::fake_client_t terminal;
  ASSERT_TRUE(terminal.connect(15501));
  // the game login tells arena who plays at the address
  ASSERT_TRUE(terminal.send(winning_match()->user()));
  ASSERT_TRUE(terminal.send(winning_match()));

  // The report comes first; its fields come from the match, the centre login and the activity.
  ASSERT_TRUE(main_server.inbox.wait_for<::arena::report_rewards_req>(1));
  auto req = main_server.inbox.last<::arena::report_rewards_req>();
  EXPECT_EQ(req->ip(), "10.0.0.5");
  EXPECT_EQ(req->activily_id(), 7u);
  EXPECT_EQ(req->center_user_id(), "c-1");
  EXPECT_EQ(req->arena_user(), "neo");
  EXPECT_EQ(req->rewards_name(), "饮料");

  // one notify_update_data from the judgement, one from the grant
  ASSERT_TRUE(main_server.inbox.wait_for<::arena::notify_update_data>(2));

  // Collects the message types sent after the report, skipping heartbeats and match records, to
  // check the grant's order.
  std::vector<std::string> after_report;
  bool reported = false;
  for (const auto& r : main_server.inbox.all()) {
    if (r.type == "arena.report_rewards_req") reported = true;
    else if (reported && r.type != "heartbeat" && r.type != "tapir_http.arena_record")
      after_report.push_back(r.type);
  }
  EXPECT_EQ(after_report, (std::vector<std::string>{"voice_cli.voice_cmd", "console.realtime_msg",
                                                    "core.im_broadcast", "core.rewards_msg",
                                                    "arena.notify_update_data"}));
  EXPECT_EQ(main_server.inbox.last<console::realtime_msg>()->description(),
            "[12]号机在[杀敌挑战]活动中获得了奖品[饮料]，请派发奖品");
  EXPECT_EQ(main_server.inbox.last<::arena::notify_update_data>()->ip(), "10.0.0.5");
  EXPECT_EQ(main_server.inbox.last<voice_cli::voice_cmd>()->voice_json(),
            R"({ "hosts":[0], "contents":["12","号机的玩家完成了守望先锋","杀敌","ARENA活动获奖播报"],"pre_voice":"天下有情","times":[]})");

  // Opens the database arena wrote, with a logger that drops every line.
  tapir::arena::db_t db([](logger::level_t, const std::string&) {});
  ASSERT_TRUE(db.open(dir.file("config/arena.db")));
  std::vector<std::shared_ptr<::arena::prizelog>> rows;
  db.select_prizelog([&](const std::shared_ptr<::arena::prizelog>& row) { rows.push_back(row); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->gamesid(), 7u);
  EXPECT_EQ(rows[0]->user(), "neo");
  EXPECT_EQ(rows[0]->computernumber(), "12");

  // the granted prize now shows in the player's activity list
  auto list = std::make_shared<tapir_http::arena_activilys_req>();
  list->set_ip("10.0.0.5");
  ASSERT_TRUE(main_server.send_to_last(list));
  ASSERT_TRUE(main_server.inbox.wait_for<tapir_http::arena_activilys_ack>(1));
  auto ack = main_server.inbox.last<tapir_http::arena_activilys_ack>();
  ASSERT_EQ(ack->infos_size(), 1);
  EXPECT_EQ(ack->infos(0).status(), tapir_http::arena_activilys_ack::info::running);
  ASSERT_TRUE(ack->infos(0).has_rewards_cnt());
  EXPECT_EQ(ack->infos(0).rewards_cnt(), 1u);
  EXPECT_EQ(ack->infos(0).progress_val(), 0u);  // cleared by the grant

  // One prize a day: the next winning match is refused by the limit and
  // reported to nobody.
  ASSERT_TRUE(terminal.send(winning_match()));
  // Two arena_record messages are now expected, one for each winning match; the second carries the
  // refusal.
  ASSERT_TRUE(main_server.inbox.wait_for<tapir_http::arena_record>(2));
  const auto refusal = main_server.inbox.last<::arena::not_achieved>();
  EXPECT_EQ(refusal->activily_id(), 7u);
  EXPECT_EQ(refusal->msg(), "本活动周期您的领奖次数已达到上限！");
  const auto record = main_server.inbox.last<tapir_http::arena_record>();
  ASSERT_EQ(record->infos_size(), 1);
  EXPECT_FALSE(record->infos(0).is_suc());
  EXPECT_EQ(record->infos(0).memo(), "领奖次数已达到上限(1)");
  // There is still only one report: the refused match never reached the main server.
  EXPECT_EQ(main_server.inbox.messages<::arena::report_rewards_req>().size(), 1u);

  // Arena must still be running; its output is printed only when something failed.
  EXPECT_TRUE(arena.running());
  if (::testing::Test::HasFailure()) std::cerr << "arena output:\n" << arena.output() << std::endl;
}

}  // namespace
