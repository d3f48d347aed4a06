/*
 * Checks how the users service reacts to game logins and closed sessions. It covers the login
 * greeting voice and its log line, the ten-minute window between greetings for each player, and
 * the tables that map player to address and address to player. The fixture opens an arena
 * environment and turns greetings on with activities off. Its helpers feed a login through
 * on_online, write a player's last turn straight into the login-time table under its mutex, and
 * read back the online address or the player at an address. Each test reads its results from the
 * environment's capture of voices, sent messages and log lines.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "arena_env.h"
#include "tests/support/local_time.h"

namespace {

using arena_test::arena_env_t;
using test_support::seconds_now;

// Builds the game login that on_online receives; the computer name defaults to "12" when a test
// does not care about it.
std::shared_ptr<::arena::user_login> login_of(const std::string& name, const std::string& ip,
                                              const std::string& computer = "12") {
  auto login = std::make_shared<::arena::user_login>();
  login->set_user_name(name);
  login->set_ip(ip);
  login->set_computer_name(computer);
  return login;
}

class online_players : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env.opened);
    env.set_config(false, 0, 0, 0, true);  // greeting on, activities off
  }

  void online(const std::string& name, const std::string& ip) { env.users.on_online(ip, login_of(name, ip)); }

  // Writes the stored turn directly, taking the table's own mutex as every other reader here does,
  // so a case can place the last greeting any number of seconds in the past or the future.
  void set_last_turn(const std::string& name, std::int64_t t) {
    auto& table = env.users.state().login_times;
    std::lock_guard<std::mutex> lock(table.mutex);
    table.times[name] = t;
  }

  // find fills address only when the player is online; "<offline>" matches no real address, so a
  // missing player shows plainly in a failure.
  std::string online_address(const std::string& name) {
    std::string address;
    return env.data.online_users().find(name, address) ? address : "<offline>";
  }

  std::string player_at(const std::string& ip) { return env.users.state().player_at(ip); }

  arena_env_t env;
};

TEST_F(online_players, greeting_is_spoken_even_when_activities_are_off) {
  // on_online returns nullptr here; with the computer name "7号" the greeting goes to host 1 and
  // carries that name between its two fixed pieces.
  EXPECT_EQ(env.users.on_online("10.0.0.5", login_of("neo", "10.0.0.5", "7号")), nullptr);
  auto voices = env.capture.voices();
  ASSERT_EQ(voices.size(), 1u);
  EXPECT_EQ(voices[0].theme, "");
  EXPECT_EQ(voices[0].hosts, std::vector<std::uint32_t>{1});
  EXPECT_TRUE(voices[0].times.empty());
  EXPECT_EQ(voices[0].contents, (std::vector<std::string>{"ARENA登录播报", "7号", "号机，祝您上网愉快"}));
  // names inserted as received (UTF-8) into the GBK format
  const std::string expected = tapir::arena::to_gbk("玩家[") + "neo 7号" + tapir::arena::to_gbk("] 上线");
  bool found = false;
  // Scans every captured line because other lines may be logged too; only an exact text at info
  // level counts.
  for (const auto& line : env.capture.lines()) found |= line.level == logger::info && line.text == expected;
  EXPECT_TRUE(found);
}

TEST_F(online_players, at_most_one_greeting_in_ten_minutes) {
  struct case_t {
    std::int64_t last_turn_ago;
    bool greeted;
  };
  // a stored turn in the future (clock set back) counts as recent
  for (const case_t c : {case_t{599, false}, case_t{600, true}, case_t{1, false}, case_t{-300, false},
                         case_t{86400, true}}) {
    SCOPED_TRACE(c.last_turn_ago);
    env.capture.clear();
    // Worked case: at 600, last is now-600, the gap reaches ten minutes, a greeting goes out and
    // the table then holds about now. At 599 the gap is one second short, so the stored time stays
    // at last. The 86400 case is a day old, and -300 puts the turn five minutes ahead.
    const std::int64_t last = seconds_now() - c.last_turn_ago;
    set_last_turn("neo", last);
    online("neo", "10.0.0.5");
    EXPECT_EQ(env.capture.voices().size(), c.greeted ? 1u : 0u);
    auto& table = env.users.state().login_times;
    std::lock_guard<std::mutex> lock(table.mutex);
    if (c.greeted) {
      // Five seconds of slack covers the time between the login and this read.
      EXPECT_GE(table.times["neo"], seconds_now() - 5);
    } else {
      EXPECT_EQ(table.times["neo"], last);  // the window runs from the last turn
    }
  }
}

TEST_F(online_players, a_silent_login_still_starts_the_window) {
  // With greetings off the login is silent but still records the turn, so after greetings are
  // turned back on a second login within ten minutes stays silent too.
  env.set_config(false, 0, 0, 0, false);
  online("neo", "10.0.0.5");
  EXPECT_TRUE(env.capture.voices().empty());
  env.set_config(false, 0, 0, 0, true);
  online("neo", "10.0.0.5");
  EXPECT_TRUE(env.capture.voices().empty());
  online("trinity", "10.0.0.6");  // another player has a turn of her own
  EXPECT_EQ(env.capture.voices().size(), 1u);
}

TEST_F(online_players, tables_follow_logins) {
  // A second login of the same player at another address moves the online entry to the new
  // address, while both addresses keep pointing to the player.
  online("neo", "10.0.0.5");
  online("neo", "10.0.0.6");
  EXPECT_EQ(online_address("neo"), "10.0.0.6");
  EXPECT_EQ(player_at("10.0.0.5"), "neo");
  EXPECT_EQ(player_at("10.0.0.6"), "neo");

  // A different player at an address already in use replaces that address's owner and gets an
  // online entry of her own.
  online("trinity", "10.0.0.6");
  EXPECT_EQ(player_at("10.0.0.6"), "trinity");
  EXPECT_EQ(online_address("trinity"), "10.0.0.6");
}

TEST_F(online_players, closed_session_takes_the_first_player_of_that_address_offline) {
  online("zed", "10.0.0.6");
  online("amy", "10.0.0.6");
  online("neo", "10.0.0.5");

  // A close at an address with no player changes nothing: all three stay online.
  env.users.on_session_closed("10.0.0.9");  // nobody there
  EXPECT_EQ(env.data.online_users().size(), 3u);

  env.users.on_session_closed("10.0.0.6");
  EXPECT_EQ(online_address("amy"), "<offline>");
  EXPECT_EQ(online_address("zed"), "10.0.0.6");
  EXPECT_EQ(online_address("neo"), "10.0.0.5");
  // the other tables keep the player
  EXPECT_EQ(player_at("10.0.0.6"), "amy");
  auto& times = env.users.state().login_times;
  std::lock_guard<std::mutex> lock(times.mutex);
  EXPECT_EQ(times.times.count("amy"), 1u);
}

TEST_F(online_players, a_close_never_takes_a_login_that_moved_the_player_elsewhere) {
  // The player's first terminal (10.0.0.5) keeps closing while the player
  // logs in again at another one (10.0.0.6). A close may take the old entry,
  // but never the new one: after each login the player is online there.
  constexpr int logins = 20000;
  // Two threads close sessions at the old address without pause while the loop below logs the
  // player in at the new one; done stops them before the joins.
  std::atomic<bool> done{false};
  std::vector<std::thread> closers;
  for (int i = 0; i < 2; ++i) {
    closers.emplace_back([&] {
      while (!done) env.users.on_session_closed("10.0.0.5");
    });
  }
  int lost = 0;
  for (int i = 0; i < logins; ++i) {
    // Each round first puts the player back online at the old address, so a close has an entry it
    // may take, and then the login moves the player; lost counts the rounds where a close removed
    // the new entry instead.
    env.data.online_users().set("neo", "10.0.0.5");  // online at the first terminal
    online("neo", "10.0.0.6");
    if (online_address("neo") != "10.0.0.6") ++lost;
  }
  done = true;
  for (auto& t : closers) t.join();
  EXPECT_EQ(lost, 0);
}

}  // namespace
