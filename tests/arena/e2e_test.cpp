// The arena executable from start to judgement: a copy runs from a temp
// folder against a stand-in for the main server on 22201, and a stand-in
// terminal sends its match results to 15501.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "arena/db/db.h"
#include "client.pb.h"
#include "common.pb.h"
#include "console.pb.h"
#include "core.pb.h"
#include "over_watch.pb.h"
#include "framework/util/text.h"
#include "tapir_http.pb.h"
#include "tests/support/db_lock.h"
#include "tests/support/db_rows.h"
#include "tests/support/local_time.h"
#include "tests/support/fake_peer.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_files.h"
#include "tests/support/prize_grant.h"
#include "tests/support/service_test.h"
#include "tests/support/wait.h"
#include "voice_cli.pb.h"

namespace {

using test_support::fake_client_t;
using test_support::fake_server_t;
using test_support::grant_every_prize;

class arena_e2e_test : public test_support::service_test_t {
 protected:
  arena_e2e_test() : service_test_t("arena", 15501, "arena_e2e") {}

  // Messages of the listed types, in arrival order.
  static std::vector<std::string> types_among(const test_support::inbox_t& inbox,
                                              const std::vector<std::string>& wanted) {
    std::vector<std::string> out;
    for (const auto& r : inbox.all())
      for (const auto& w : wanted)
        if (r.type == w) out.push_back(r.type);
    return out;
  }

  // Sends the configuration and activities, then waits until arena has
  // taken them (the state query is answered after both on the same link).
  void configure(fake_server_t& main, bool enable, const std::vector<std::uint32_t>& targets) {
    auto config = std::make_shared<arena::basic_config>();
    config->set_enable(enable);
    config->set_start_time(0);
    config->set_stop_time(86399);
    ASSERT_TRUE(main.send_to_last(config));
    auto list = std::make_shared<arena::activilys>();
    std::uint32_t id = 5;
    for (std::uint32_t target : targets) {
      arena::info* a = list->add_infos();
      a->set_id(id);
      a->set_name("act" + std::to_string(id));
      a->set_enable(true);
      a->set_type(arena::info::per_day);
      a->set_style(arena::info::kill);
      a->set_target(target);
      a->set_mode(arena::singledata::quick);
      a->set_perday_cnt(3);
      a->set_rewards_type_info(core::reward);
      a->set_rewards_name("cola");
      id += 4;
    }
    ASSERT_TRUE(main.send_to_last(list));
    auto state = std::make_shared<tapir_http::arena_state_req>();
    state->set_ip("probe");
    ASSERT_TRUE(main.send_to_last(state));
    ASSERT_TRUE(main.inbox.wait_for<tapir_http::arena_state_ack>());
    EXPECT_EQ(main.inbox.last<tapir_http::arena_state_ack>()->is_open(), enable);
  }

  // The centre login of the player at 10.0.0.5, then a 20-kill match of his
  // from a terminal, once arena knows the login.
  void send_winning_match_of_logged_in_player(fake_server_t& main, fake_client_t& terminal,
                                              std::shared_ptr<arena::match_result> won = nullptr) {
    auto login = std::make_shared<client::center_user_login>();
    login->set_center_user_id("cu1");
    login->set_center_user_token("tok");
    login->set_ip("10.0.0.5");
    ASSERT_TRUE(main.send_to_last(login));
    // The connector handles in order: once this query is answered, the login
    // is known, before the terminal's match can arrive on its own connection.
    const std::size_t answered = main.inbox.count("tapir_http.arena_state_ack");
    ASSERT_TRUE(main.send_to_last(std::make_shared<tapir_http::arena_state_req>()));
    ASSERT_TRUE(main.inbox.wait_for<tapir_http::arena_state_ack>(answered + 1));
    ASSERT_TRUE(terminal.connect(15501));
    ASSERT_TRUE(terminal.send(won ? won : match(20)));
  }

  // The kills of a player's statistics row in the file; -1 without one.
  static long long stored_kills(const std::string& database, const std::string& user,
                                std::uint64_t activity) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    long long kills = -1;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "select kills from usergamestatistics where user=?1 and gamesid=?2",
                           -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(st, 1, user.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(activity)) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      kills = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return kills;
  }

  // The service on a wall clock that starts at a local moment ("2024-03-13
  // 20:00:00", China's zone) and runs at the real pace; its steady clock
  // stays the machine's. Null without libfaketime.
  std::unique_ptr<test_support::child_process_t> start_at(const std::string& moment) {
    const std::string preload = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (!std::filesystem::exists(preload)) return nullptr;
    // An address-sanitized service accepts the library loaded before its
    // runtime.
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    const std::string asan = std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
                             (asan_options ? std::string(":") + asan_options : std::string());
    return std::make_unique<test_support::child_process_t>(
        exe_, std::vector<std::string>{}, dir_.path(), dir_.file("output.txt"),
        std::vector<std::string>{"LD_PRELOAD=" + preload, "FAKETIME=@" + moment,
                                 "FAKETIME_DONT_FAKE_MONOTONIC=1", "TZ=CST-8", asan});
  }

  // As a terminal sends it: the row on disk, the file's last write, needs
  // the name.
  static std::shared_ptr<arena::match_result> played(std::uint32_t kills) {
    auto m = match(kills);
    m->mutable_data()->set_user_name("p1");
    return m;
  }

  static std::shared_ptr<arena::match_result> match(std::uint32_t kills) {
    auto r = std::make_shared<arena::match_result>();
    arena::user_login* user = r->mutable_user();
    user->set_user_name("p1");
    user->set_level(10);
    user->set_computer_name("12");
    user->set_ip("10.0.0.5");
    arena::singledata* data = r->mutable_data();
    data->set_duration_time(20);
    data->set_kills(kills);
    data->set_pvp_type_info(arena::singledata::quick);
    data->set_state_info(arena::singledata::win);
    return r;
  }
};

TEST_F(arena_e2e_test, announces_judges_reports_and_grants) {
  fake_server_t main(22201);
  ASSERT_TRUE(main.listening());
  // The main server grants every prize asked for.
  main.set_auto_reply(grant_every_prize);

  auto arena_process = start_service();
  ASSERT_TRUE(main.inbox.wait_for<session_type>());
  EXPECT_EQ(main.inbox.last<session_type>()->type(), arena_session);
  ASSERT_TRUE(test_support::wait_port_open(15501));
  EXPECT_TRUE(std::filesystem::exists(dir_.file("config/arena.db")));

  // Activity 9 is reached by a 20-kill match, activity 5 is not.
  configure(main, true, {1000, 10});
  fake_client_t terminal;
  send_winning_match_of_logged_in_player(main, terminal);

  ASSERT_TRUE(main.inbox.wait_for<tapir_http::arena_record>());
  ASSERT_TRUE(main.inbox.wait_for<core::rewards_msg>());
  ASSERT_TRUE(main.inbox.wait_for<arena::notify_update_data>(3));
  EXPECT_EQ(types_among(main.inbox, {"arena.notify_update_data", "arena.not_achieved",
                                     "arena.report_rewards_req", "tapir_http.arena_record",
                                     "console.realtime_msg", "core.im_broadcast",
                                     "core.rewards_msg"}),
            (std::vector<std::string>{
                "arena.notify_update_data", "arena.not_achieved",  // activity 9: won
                "arena.report_rewards_req",
                "arena.notify_update_data", "arena.not_achieved",  // activity 5
                "tapir_http.arena_record",
                // the grant, on the acknowledgement
                "console.realtime_msg", "core.im_broadcast", "core.rewards_msg",
                "arena.notify_update_data"}));

  auto not_achieved = main.inbox.messages<arena::not_achieved>();
  EXPECT_EQ(not_achieved[0]->activily_id(), 9u);
  EXPECT_EQ(not_achieved[0]->msg(), "");
  EXPECT_EQ(not_achieved[1]->activily_id(), 5u);
  EXPECT_EQ(not_achieved[1]->msg(), "上局比赛，您未完成活动达成条件，请再接再厉！");
  auto record = main.inbox.last<tapir_http::arena_record>();
  ASSERT_EQ(record->infos_size(), 2);
  EXPECT_EQ(record->center_user_id(), "cu1");
  EXPECT_TRUE(record->infos(0).is_suc());
  EXPECT_FALSE(record->infos(1).is_suc());
  EXPECT_EQ(main.inbox.last<console::realtime_msg>()->description(),
            "[12]号机在[act9]活动中获得了奖品[cola]，请派发奖品");
  // The terminal itself gets no answer.
  EXPECT_EQ(terminal.inbox.all().size(), 0u);
}

TEST_F(arena_e2e_test, a_lock_held_at_the_start_is_waited_for_and_the_day_limit_holds) {
  // The player has had the day's 3 prizes of activity 5 before the restart.
  {
    test_support::log_capture_t log;
    tapir::arena::db_t db(log.callback());
    ASSERT_TRUE(db.open(dir_.file("config/arena.db")));
    for (int i = 0; i < 3; ++i) {
      auto prize = std::make_shared<arena::prizelog>();
      prize->set_gamesid(5);
      prize->set_user("p1");
      prize->set_obtaintime(static_cast<std::int64_t>(std::time(nullptr)));
      std::int64_t rowid = 0;
      ASSERT_TRUE(db.insert_prizelog(prize, rowid));
      ASSERT_GT(rowid, 0);
    }
  }
  fake_server_t main(22201);
  ASSERT_TRUE(main.listening());
  main.set_auto_reply(grant_every_prize);

  // Another program holds the file for a moment as the service starts.
  test_support::db_lock_t lock(dir_.file("config/arena.db"));
  ASSERT_TRUE(lock.held());
  lock.release_after(std::chrono::milliseconds(1500));
  auto arena_process = start_service();
  ASSERT_TRUE(main.inbox.wait_for<session_type>());
  ASSERT_TRUE(test_support::wait_port_open(15501));
  configure(main, true, {10});
  fake_client_t terminal;
  send_winning_match_of_logged_in_player(main, terminal);
  ASSERT_TRUE(main.inbox.wait_for<tapir_http::arena_record>());
  EXPECT_EQ(main.inbox.count("arena.report_rewards_req"), 0u);
  auto not_achieved = main.inbox.last<arena::not_achieved>();
  EXPECT_EQ(not_achieved->msg(), "本活动周期您的领奖次数已达到上限！");
  EXPECT_FALSE(main.inbox.last<tapir_http::arena_record>()->infos(0).is_suc());
  const std::string log = log_text();
  EXPECT_EQ(log.find("error ["), std::string::npos) << log;
}

TEST_F(arena_e2e_test, a_hold_on_the_database_costs_no_match_no_prize_and_no_limit) {
  const std::string quota_text = "本活动周期您的领奖次数已达到上限！";
  const std::string database = dir_.file("config/arena.db");
  fake_server_t main(22201);
  ASSERT_TRUE(main.listening());
  main.set_auto_reply(grant_every_prize);
  auto arena_process = start_service();
  ASSERT_TRUE(main.inbox.wait_for<session_type>());
  ASSERT_TRUE(test_support::wait_port_open(15501));
  configure(main, true, {10});  // activity 5: 3 prizes a day
  // The player's match as a terminal stores it (the row needs the name).
  auto stored_match = match(20);
  stored_match->mutable_data()->set_user_name("p1");

  // A browser's unsaved edit for as long as the test likes: readers go on,
  // writers are kept out. Three prizes are judged and granted meanwhile.
  auto edit = std::make_unique<test_support::db_lock_t>(database, test_support::db_lock_t::writers);
  ASSERT_TRUE(edit->held());
  fake_client_t terminal;
  send_winning_match_of_logged_in_player(main, terminal, stored_match);
  ASSERT_TRUE(main.inbox.wait_for<core::rewards_msg>());
  for (std::size_t granted = 2; granted <= 3; ++granted) {
    ASSERT_TRUE(terminal.send(stored_match));
    ASSERT_TRUE(main.inbox.wait_for<core::rewards_msg>(granted));
  }
  // The limit holds while the prizes are only in memory.
  ASSERT_TRUE(terminal.send(stored_match));
  ASSERT_TRUE(main.inbox.wait_for<tapir_http::arena_record>(4));
  EXPECT_EQ(main.inbox.count("arena.report_rewards_req"), 3u);
  EXPECT_EQ(main.inbox.last<arena::not_achieved>()->msg(), quota_text);
  EXPECT_EQ(test_support::count_rows(database, "singledata"), 0);

  // Once the edit ends, every match and prize reaches the file.
  edit.reset();
  EXPECT_TRUE(test_support::wait_until(
      [&] {
        return test_support::count_rows(database, "singledata") == 4 &&
               test_support::count_rows(database, "prizelog") == 3;
      },
      std::chrono::seconds(20)));

  // After a restart the three prizes still count.
  EXPECT_EQ(arena_process->stop(SIGTERM, std::chrono::seconds(10)), 128 + SIGTERM);
  arena_process = start_service();
  ASSERT_TRUE(main.inbox.wait_for<session_type>(2));
  ASSERT_TRUE(test_support::wait_port_open(15501));
  configure(main, true, {10});
  fake_client_t terminal_again;
  send_winning_match_of_logged_in_player(main, terminal_again, stored_match);
  ASSERT_TRUE(main.inbox.wait_for<tapir_http::arena_record>(5));
  EXPECT_EQ(main.inbox.count("arena.report_rewards_req"), 3u);
  EXPECT_EQ(main.inbox.last<arena::not_achieved>()->msg(), quota_text);

  // Stopped while a match is kept: it is tried once more, and named.
  edit = std::make_unique<test_support::db_lock_t>(database, test_support::db_lock_t::writers);
  ASSERT_TRUE(edit->held());
  ASSERT_TRUE(terminal_again.send(stored_match));
  ASSERT_TRUE(main.inbox.wait_for<tapir_http::arena_record>(6));
  EXPECT_EQ(arena_process->stop(SIGTERM, std::chrono::seconds(10)), 128 + SIGTERM);
  const std::string log = log_text();
  EXPECT_NE(log.find("error [insert class std::shared_ptr<class arena::singledata> error: database "
                     "is locked; table[singledata] user[p1] computer_name[12] time["),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("]; not stored at stop]"), std::string::npos) << log;
  EXPECT_NE(log.find("info [kept writes stored: rows["), std::string::npos) << log;
}

TEST_F(arena_e2e_test, stopped_before_2358_and_started_next_morning_yesterdays_kills_are_gone) {
  fake_server_t main(22201);
  ASSERT_TRUE(main.listening());
  main.set_auto_reply(grant_every_prize);

  // Wednesday evening: 8 of the 10 kills of activity 5; stopped at 20:00.
  auto arena_process = start_at("2024-03-13 20:00:00");
  if (!arena_process) GTEST_SKIP() << "faketime is not installed";
  ASSERT_TRUE(main.inbox.wait_for<session_type>());
  ASSERT_TRUE(test_support::wait_port_open(15501));
  configure(main, true, {10});
  fake_client_t terminal;
  send_winning_match_of_logged_in_player(main, terminal, played(8));
  ASSERT_TRUE(main.inbox.wait_for<tapir_http::arena_record>());
  EXPECT_FALSE(main.inbox.last<tapir_http::arena_record>()->infos(0).is_suc());
  EXPECT_EQ(arena_process->stop(SIGTERM, std::chrono::seconds(10)), 128 + SIGTERM);

  // Thursday 10:00: a 2-kill match is 2 kills, not 10.
  arena_process = start_at("2024-03-14 10:00:00");
  ASSERT_TRUE(main.inbox.wait_for<session_type>(2));
  ASSERT_TRUE(test_support::wait_port_open(15501));
  configure(main, true, {10});
  fake_client_t terminal_again;
  send_winning_match_of_logged_in_player(main, terminal_again, played(2));
  ASSERT_TRUE(main.inbox.wait_for<tapir_http::arena_record>(2));
  EXPECT_FALSE(main.inbox.last<tapir_http::arena_record>()->infos(0).is_suc());
  EXPECT_EQ(main.inbox.count("arena.report_rewards_req"), 0u);
  EXPECT_EQ(arena_process->stop(SIGTERM, std::chrono::seconds(10)), 128 + SIGTERM);
  const std::string log = log_text();
  EXPECT_NE(log.find("info [clear per day user prize...]"), std::string::npos) << log;
}

// A clock set back less than a day at boot finds the day's 23:58 reset
// already run: the reset stays over, is not run again when the clock
// reaches 23:58 once more, and the kills made after it still count.
TEST_F(arena_e2e_test, a_clock_set_back_at_a_restart_keeps_the_days_reset_and_its_kills) {
  using steady = std::chrono::steady_clock;
  const std::string database = dir_.file("config/arena.db");
  fake_server_t main(22201);
  ASSERT_TRUE(main.listening());
  main.set_auto_reply(grant_every_prize);

  // Wednesday 23:57:45: 8 kills of activity 5, the 23:58 reset, 2 kills.
  auto started = steady::now();
  auto arena_process = start_at("2024-03-13 23:57:45");
  if (!arena_process) GTEST_SKIP() << "faketime is not installed";
  ASSERT_TRUE(main.inbox.wait_for<session_type>());
  ASSERT_TRUE(test_support::wait_port_open(15501));
  configure(main, true, {10});
  fake_client_t terminal;
  send_winning_match_of_logged_in_player(main, terminal, played(8));
  ASSERT_TRUE(main.inbox.wait_for<tapir_http::arena_record>());
  // Past 23:58 on the service's clock, with two seconds to spare.
  std::this_thread::sleep_until(started + std::chrono::seconds(17));
  ASSERT_TRUE(terminal.send(played(2)));
  ASSERT_TRUE(main.inbox.wait_for<tapir_http::arena_record>(2));
  EXPECT_EQ(main.inbox.count("arena.report_rewards_req"), 0u);
  test_support::wait_until([&] { return stored_kills(database, "p1", 5) == 2; });
  EXPECT_EQ(stored_kills(database, "p1", 5), 2);
  EXPECT_EQ(arena_process->stop(SIGTERM, std::chrono::seconds(10)), 128 + SIGTERM);

  // Started again on a clock set back to 23:57:30; past 23:58 once more,
  // 8 kills make 10 with the 2.
  started = steady::now();
  arena_process = start_at("2024-03-13 23:57:30");
  ASSERT_TRUE(main.inbox.wait_for<session_type>(2));
  ASSERT_TRUE(test_support::wait_port_open(15501));
  configure(main, true, {10});
  std::this_thread::sleep_until(started + std::chrono::seconds(32));
  fake_client_t terminal_again;
  send_winning_match_of_logged_in_player(main, terminal_again, played(8));
  ASSERT_TRUE(main.inbox.wait_for<tapir_http::arena_record>(3));
  EXPECT_TRUE(main.inbox.last<tapir_http::arena_record>()->infos(0).is_suc());
  EXPECT_EQ(main.inbox.count("arena.report_rewards_req"), 1u);
  EXPECT_TRUE(main.inbox.wait_for<core::rewards_msg>());
  // The grant clears the figures that won it.
  test_support::wait_until([&] { return stored_kills(database, "p1", 5) == 0; });
  EXPECT_EQ(stored_kills(database, "p1", 5), 0);
  EXPECT_EQ(arena_process->stop(SIGTERM, std::chrono::seconds(10)), 128 + SIGTERM);
  EXPECT_EQ(test_support::occurrences(log_text(), "info [clear per day user prize...]"), 1u)
      << log_text();
}

// A busy netbar's morning start: besides the player's 8 kills of yesterday
// the file holds a year of old activities' statistics rows, yesterday's
// 23:58 reset is due, and the main server sends the activity list at once
// in reply to the announcement, as the dev main server does. The reset
// comes first, whenever the list arrives: a 2-kill match is 2 kills.
TEST_F(arena_e2e_test, a_busy_file_and_the_list_at_once_still_reset_yesterdays_kills) {
  const std::string database = dir_.file("config/arena.db");
  // Enough that loading them outlasts the main server's answer on a loaded
  // machine too: an early list then always meets the figures unloaded.
  constexpr int old_rows = 50000;
  {
    test_support::log_capture_t log;
    tapir::arena::db_t db(log.callback());
    ASSERT_TRUE(db.open(database));
    ASSERT_TRUE(db.exec_once("begin"));
    int stored = 0;
    for (int i = 0; i < old_rows; ++i) {
      auto row = std::make_shared<arena::statistics>();
      row->set_user("old" + std::to_string(i % 50));
      row->set_gamesid(1000 + i / 50);
      row->set_kills(i % 37);
      row->set_duration_times(600);
      if (db.replace_statistics(row)) ++stored;
    }
    auto yesterday = std::make_shared<arena::statistics>();
    yesterday->set_user("p1");
    yesterday->set_gamesid(1);
    yesterday->set_kills(8);
    ASSERT_TRUE(db.replace_statistics(yesterday));
    ASSERT_TRUE(db.exec_once("commit"));
    ASSERT_EQ(stored, old_rows);
    // The last reset that ran: the day before yesterday's.
    const std::tm back = test_support::local_tm(test_support::seconds_now() - 2 * 86400);
    ASSERT_TRUE(db.write_reset_date((back.tm_year + 1900) * 10000 + (back.tm_mon + 1) * 100 +
                                    back.tm_mday));
    EXPECT_EQ(log.count_level(logger::error), 0u) << log.dump();
  }
  ASSERT_EQ(test_support::count_rows(database, "usergamestatistics"), old_rows + 1);

  auto list = std::make_shared<arena::activilys>();
  arena::info* kills = list->add_infos();
  kills->set_id(1);
  kills->set_name("kills");
  kills->set_enable(true);
  kills->set_type(arena::info::per_day);
  kills->set_style(arena::info::kill);
  kills->set_target(10);
  kills->set_mode(arena::singledata::quick);
  kills->set_perday_cnt(3);
  kills->set_rewards_type_info(core::reward);
  kills->set_rewards_name("cola");
  fake_server_t main(22201);
  ASSERT_TRUE(main.listening());
  // The list goes back on the announcement, and only then; no prize is
  // granted, so a prize asked for would leave the 10 kills in place.
  main.set_auto_reply([list](const tapir::pb::message_ptr_t& m) -> tapir::pb::message_ptr_t {
    return m->GetTypeName() == "session_type" ? list : nullptr;
  });
  auto arena_process = start_service();
  ASSERT_TRUE(main.inbox.wait_for<session_type>());
  ASSERT_TRUE(test_support::wait_port_open(15501));
  auto config = std::make_shared<arena::basic_config>();
  config->set_enable(true);
  config->set_start_time(0);
  config->set_stop_time(86399);
  ASSERT_TRUE(main.send_to_last(config));

  auto played = match(2);
  played->mutable_data()->set_user_name("p1");
  fake_client_t terminal;
  send_winning_match_of_logged_in_player(main, terminal, played);
  ASSERT_TRUE(main.inbox.wait_for<tapir_http::arena_record>());
  EXPECT_EQ(main.inbox.count("arena.report_rewards_req"), 0u);
  EXPECT_FALSE(main.inbox.last<tapir_http::arena_record>()->infos(0).is_suc());
  EXPECT_EQ(main.inbox.last<arena::not_achieved>()->msg(),
            "上局比赛，您未完成活动达成条件，请再接再厉！");
  // The judgement stores the player's figures before its record goes out.
  EXPECT_EQ(stored_kills(database, "p1", 1), 2);
  EXPECT_EQ(arena_process->stop(SIGTERM, std::chrono::seconds(10)), 128 + SIGTERM);
  EXPECT_NE(log_text().find("info [clear per day user prize...]"), std::string::npos)
      << log_text();
}

TEST_F(arena_e2e_test, inactive_config_answers_one_not_achieved_per_activity) {
  fake_server_t main(22201);
  ASSERT_TRUE(main.listening());
  auto arena_process = start_service();
  ASSERT_TRUE(main.inbox.wait_for<session_type>());
  ASSERT_TRUE(test_support::wait_port_open(15501));
  configure(main, false, {10, 10, 10});

  fake_client_t terminal;
  ASSERT_TRUE(terminal.connect(15501));
  // A type without a handler is dropped and the connection stays.
  ASSERT_TRUE(terminal.send(heartbeat()));
  ASSERT_TRUE(terminal.send(match(20)));
  ASSERT_TRUE(main.inbox.wait_for<arena::not_achieved>(3));
  EXPECT_TRUE(terminal.connected());

  std::vector<std::uint64_t> ids;
  for (const auto& m : main.inbox.messages<arena::not_achieved>()) {
    ids.push_back(m->activily_id());
    EXPECT_EQ(m->ip(), "10.0.0.5");
    EXPECT_EQ(m->msg().rfind("上局比赛，未在活动有效期内，请在0:0——23:59", 0), 0u) << m->msg();
  }
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{13, 9, 5}));

  // A result relayed by the main server is handled the same way.
  ASSERT_TRUE(main.send_to_last(match(20)));
  ASSERT_TRUE(main.inbox.wait_for<arena::not_achieved>(6));
  EXPECT_EQ(main.inbox.messages<arena::not_achieved>()[5]->ip(), "10.0.0.5");
  EXPECT_EQ(main.inbox.count("tapir_http.arena_record"), 0u);
  EXPECT_EQ(main.inbox.count("arena.notify_update_data"), 0u);
}

TEST_F(arena_e2e_test, activity_list_is_stored_with_prize_names) {
  fake_server_t main(22201);
  ASSERT_TRUE(main.listening());
  auto arena_process = start_service();
  ASSERT_TRUE(main.inbox.wait_for<session_type>());

  auto list = std::make_shared<arena::activilys>();
  arena::info* points = list->add_infos();
  points->set_id(7);
  points->set_enable(true);
  points->set_rewards_type_info(core::integral);
  points->set_rewards_integral(50);
  points->set_rewards_name("x");
  arena::info* unnamed = list->add_infos();
  unnamed->set_id(8);
  unnamed->set_enable(true);
  unnamed->set_rewards_type_info(core::reward);
  arena::info* duplicate = list->add_infos();
  duplicate->set_id(7);
  duplicate->set_enable(true);
  duplicate->set_name("dropped");
  arena::info* no_type = list->add_infos();
  no_type->set_id(6);
  no_type->set_enable(true);
  ASSERT_TRUE(main.send_to_last(list));
  auto query = std::make_shared<tapir_http::arena_activilys_req>();
  query->set_ip("10.0.0.9");
  ASSERT_TRUE(main.send_to_last(query));
  ASSERT_TRUE(main.inbox.wait_for<tapir_http::arena_activilys_ack>());

  auto reply = main.inbox.last<tapir_http::arena_activilys_ack>();
  ASSERT_EQ(reply->infos_size(), 3);
  EXPECT_EQ(reply->infos(0).info().id(), 8u);
  EXPECT_TRUE(reply->infos(0).info().has_rewards_name());
  EXPECT_EQ(reply->infos(0).info().rewards_name(), "");
  EXPECT_EQ(reply->infos(1).info().id(), 7u);
  EXPECT_EQ(reply->infos(1).info().rewards_name(), "50积分");
  EXPECT_EQ(reply->infos(1).info().name(), "");
  EXPECT_EQ(reply->infos(2).info().id(), 6u);
  EXPECT_EQ(reply->infos(2).info().rewards_name(), "0积分");
}

// A player terminal's login whose names carry line breaks, forged log lines
// and bytes that are not UTF-8: the greeting is logged as one line and
// announced with valid UTF-8 JSON.
TEST_F(arena_e2e_test, hostile_names_neither_forge_log_lines_nor_break_the_voice_json) {
  fake_server_t main(22201);
  ASSERT_TRUE(main.listening());
  auto arena_process = start_service();
  ASSERT_TRUE(main.inbox.wait_for<session_type>());
  ASSERT_TRUE(test_support::wait_port_open(15501));
  auto config = std::make_shared<arena::basic_config>();
  config->set_login_voice_enable(true);
  ASSERT_TRUE(main.send_to_last(config));
  ASSERT_TRUE(main.send_to_last(std::make_shared<tapir_http::arena_state_req>()));
  ASSERT_TRUE(main.inbox.wait_for<tapir_http::arena_state_ack>());

  auto login = std::make_shared<arena::user_login>();
  login->set_user_name("neo\r\n2024-05-01 12:00:00 critical [forged 1]\r\n"
                       "2024-05-01 12:00:01 critical [forged 2");
  // GBK "12号", then a forged line of its own.
  login->set_computer_name("12\xBA\xC5\r\n2024-05-01 12:00:02 critical [forged 3]\n\x1b[2J");
  login->set_ip("10.0.0.5");
  fake_client_t terminal;
  ASSERT_TRUE(terminal.connect(15501));
  ASSERT_TRUE(terminal.send(login));

  ASSERT_TRUE(main.inbox.wait_for<voice_cli::voice_cmd>());
  const std::string json = main.inbox.last<voice_cli::voice_cmd>()->voice_json();
  EXPECT_FALSE(util::utf8_to_wide(json).empty()) << json;
  EXPECT_NE(json.find("\"12\xEF\xBF\xBD\xEF\xBF\xBD\\r\\n2024-05-01 12:00:02 critical [forged 3]"
                      "\\n\\u001b[2J\""),
            std::string::npos)
      << json;

  // The file is flushed every ten seconds.
  ASSERT_TRUE(test_support::wait_until([&] { return log_text().find("[neo") != std::string::npos; },
                                       std::chrono::seconds(30)))
      << log_text();
  EXPECT_NE(log_text().find("[neo\\r\\n2024-05-01 12:00:00 critical [forged 1]\\r\\n"
                            "2024-05-01 12:00:01 critical [forged 2 12\xBA\xC5\\r\\n"
                            "2024-05-01 12:00:02 critical [forged 3]\\n\\x1b[2J]"),
            std::string::npos)
      << log_text();
  // Every line is one of arena's own; none is critical.
  const std::regex line_form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ([a-z]*) \[[^\r\n\x1b]*\]\r)");
  std::istringstream lines(log_text());
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_form)) << line;
    EXPECT_NE(m[1].str(), "critical") << line;
  }
}

TEST_F(arena_e2e_test, failed_start_exits_with_an_error) {
  enum class database_t {
    fine,
    folder,    // config/arena.db is a folder
    damaged,   // 5,000 random bytes
    locked,    // another program holds a write lock all along
  };
  struct case_t {
    const char* name;
    bool main_server;                // a main server listens on 22201
    bool port_taken;                 // 15501 is already bound
    bool empty_history;              // the history file is present and empty
    database_t database;
    std::vector<std::string> lines;  // the last lines of the log, in order
    std::vector<std::string> absent; // lines of later steps
  };
  const std::vector<case_t> cases = {
      {"port taken", true, true, false, database_t::fine,
       {"info [start arena server...]", "error [arena server error]",
        "error [start business error]"},
       {}},
      {"no main server", false, false, false, database_t::fine,
       {"info [start database...]", "info [load data...]", "info [start business...]",
        "info [start arena server...]", "error [start business error]"},
       {}},
      {"bad history file", true, false, true, database_t::fine,
       {"info [load data...]", "error [load data error, parse data failed[file not good]]",
        "error [load data error]"},
       {"info [start business...]"}},
      {"database cannot open", true, false, false, database_t::folder,
       {"info [start database...]", "error [connect db error]"},
       {"info [load data...]", "info [start business...]"}},
      {"database damaged", true, false, false, database_t::damaged,
       {"info [load data...]",
        "error [select class arena::prizelog error: file is not a database; table[prizelog]]",
        "error [load data error]"},
       {"info [start business...]"}},
      {"database locked past the wait", true, false, false, database_t::locked,
       {"info [load data...]",
        "error [select class arena::prizelog error: database is locked; table[prizelog]]",
        "error [load data error]"},
       {"info [start business...]"}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<fake_server_t> main;
    if (c.main_server) {
      main = std::make_unique<fake_server_t>(22201);
      ASSERT_TRUE(main->listening());
    }
    std::unique_ptr<fake_server_t> squatter;
    if (c.port_taken) {
      squatter = std::make_unique<fake_server_t>(15501);
      ASSERT_TRUE(squatter->listening());
    }
    const std::string history = dir_.file("config/arena_user_history_data.dat");
    if (c.empty_history) test_support::write_file(history, "");
    const std::string database = dir_.file("config/arena.db");
    std::filesystem::remove_all(database);
    std::unique_ptr<test_support::db_lock_t> lock;
    switch (c.database) {
      case database_t::fine:
        break;
      case database_t::folder:
        std::filesystem::create_directories(database);
        break;
      case database_t::damaged: {
        std::mt19937 random(7);
        std::string bytes(5000, '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        test_support::write_file(database, bytes);
        break;
      }
      case database_t::locked:
        test_support::write_file(database, "");
        lock = std::make_unique<test_support::db_lock_t>(database);
        ASSERT_TRUE(lock->held());
        break;
    }

    auto arena_process = start_service();
    // A lock that stays is waited for by each statement of the start.
    auto code = arena_process->wait_exit(std::chrono::seconds(90));
    ASSERT_TRUE(code.has_value());
    // 1 is the service's own answer; a crash would end it by a signal.
    EXPECT_EQ(*code, 1) << test_support::read_file(dir_.file("output.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("Dump")));

    const std::string log = log_text();
    EXPECT_NE(log.find("info [start database...]"), std::string::npos) << log;
    std::size_t at = 0;
    for (const auto& line : c.lines) {
      at = log.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << log;
      if (at == std::string::npos) break;
    }
    for (const auto& line : c.absent) EXPECT_EQ(log.find(line), std::string::npos) << line;
    if (main) {
      EXPECT_EQ(main->accepted_count(), 0u);
    }
    std::filesystem::remove_all(dir_.file("log"));
    std::filesystem::remove(history);
    lock.reset();
    std::filesystem::remove_all(database);
  }
}

}  // namespace
