// The whole road of a match with the development tools: mainsrv-dev feeds
// arena its configuration, send-match reports a match as a terminal does,
// arena asks for the prizes and grants them on mainsrv-dev's answers.

#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/tools/tools_env.h"

namespace tools_test {
namespace {

using test_support::child_process_t;
using test_support::temp_dir_t;

// Runs send-match to the end; its exit code and output.
struct send_result_t {
  int code = -1;
  std::string output;
};

send_result_t send_match(const temp_dir_t& dir, std::vector<std::string> args = {}) {
  static int run = 0;
  std::string out = dir.file("send-match-" + std::to_string(++run) + ".txt");
  child_process_t process(bin_path("send-match"), args, dir.path(), out);
  auto code = process.wait_exit(10s);
  return {code.value_or(-1), process.output()};
}

// Activity ids of arena's prize log, in row order; empty when it cannot be read.
std::vector<int> prize_log(const std::string& path) {
  std::vector<int> ids;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT gamesid FROM prizelog ORDER BY prizelogid", -1, &stmt, nullptr) ==
        SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) ids.push_back(sqlite3_column_int(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return ids;
}

TEST(send_match, reports_a_refused_connection) {
  ASSERT_TRUE(wait_port_free(arena_port));
  temp_dir_t dir("send-match");
  auto result = send_match(dir);
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.output.find("cannot connect to 127.0.0.1:15501"), std::string::npos)
      << result.output;
}

TEST(arena_road, sample_match_is_reported_granted_and_announced) {
  if (::access(bin_path("arena").c_str(), X_OK) != 0) GTEST_SKIP() << "arena is not built";
  ASSERT_TRUE(wait_port_free(main_port));
  ASSERT_TRUE(wait_port_free(arena_port));

  mainsrv_t main_server;
  ASSERT_TRUE(main_server.wait_listening()) << main_server.output();

  temp_dir_t arena_dir("arena");
  std::string arena_exe = test_support::install_copy(bin_path("arena"), arena_dir.path());
  child_process_t arena(arena_exe, {}, arena_dir.path(), arena_dir.file("output.txt"));
  ASSERT_TRUE(main_server.wait_output("127.0.0.1 session_type type: arena_session"))
      << main_server.output();
  ASSERT_TRUE(test_support::wait_port_open(arena_port));

  // arena takes its configuration on another thread than the terminals'
  // match; a match that overtakes it is not judged, so report it again.
  bool reported = false;
  for (int attempt = 0; attempt < 5 && !reported; ++attempt) {
    auto sent = send_match(arena_dir);
    ASSERT_EQ(sent.code, 0) << sent.output;
    ASSERT_NE(sent.output.find("sent to 127.0.0.1:15501 arena.match_result"), std::string::npos)
        << sent.output;
    reported = main_server.wait_output("arena.report_rewards_req", 2, 3s);
  }
  ASSERT_TRUE(reported) << main_server.output();

  // The sample match wins the daily kill (1) and the weekly win (2) activity
  // but not the ranked one (3).
  std::string out = main_server.output();
  EXPECT_NE(out.find("arena.report_rewards_req ip: \"127.0.0.1\" activily_id: 2 center_user_id: "
                     "\"10001\""),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("arena.report_rewards_req ip: \"127.0.0.1\" activily_id: 1 center_user_id: "
                     "\"10001\""),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("arena.not_achieved activily_id: 3 msg: \"上局比赛，您的游戏模式未符合活动模式\""),
            std::string::npos)
      << out;

  // Each grant is announced to the main server and logged in arena's database.
  EXPECT_TRUE(main_server.wait_output("core.rewards_msg", 2)) << main_server.output();
  EXPECT_TRUE(main_server.wait_output("console.realtime_msg", 2));
  std::string db = arena_dir.file("config/arena.db");
  EXPECT_TRUE(test_support::wait_until([&] { return prize_log(db).size() == 2; }));
  EXPECT_EQ(prize_log(db), (std::vector<int>{2, 1}));
  EXPECT_TRUE(arena.running()) << arena.output();
}

}  // namespace
}  // namespace tools_test
