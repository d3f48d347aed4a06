// The arena executable when the main server drops the link and keeps
// listening: what arena sends afterwards reaches the main server on the new
// connection, behind the announcement.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common.pb.h"
#include "over_watch.pb.h"
#include "tapir_http.pb.h"
#include "tests/net/link_peer.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using net_test::link_peer_t;

class arena_link_e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test_support::port_is_free(15501)) << "port 15501 in use";
    exe_ = test_support::install_copy(std::string(TAPIR_BIN_DIR) + "/arena", dir_.path());
  }
  void TearDown() override {
    const std::string output = test_support::read_file(dir_.file("output.txt"));
    EXPECT_EQ(output.find("ERROR: AddressSanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error:"), std::string::npos) << output;
  }

  std::unique_ptr<test_support::child_process_t> start_arena() {
    return std::make_unique<test_support::child_process_t>(exe_, std::vector<std::string>{},
                                                           dir_.path(), dir_.file("output.txt"));
  }

  // Three activities in a configuration that is switched off: every match
  // is answered with one arena.not_achieved per activity, to the main server.
  static void configure(link_peer_t& main) {
    arena::basic_config config;
    config.set_enable(false);
    config.set_start_time(0);
    config.set_stop_time(86399);
    ASSERT_TRUE(main.send(config));
    arena::activilys list;
    for (std::uint32_t id : {5u, 9u, 13u}) {
      arena::info* a = list.add_infos();
      a->set_id(id);
      a->set_name("act" + std::to_string(id));
      a->set_enable(true);
      a->set_type(arena::info::per_day);
      a->set_style(arena::info::kill);
      a->set_target(10);
      a->set_mode(arena::singledata::quick);
    }
    ASSERT_TRUE(main.send(list));
    tapir_http::arena_state_req state;
    state.set_ip("probe");
    ASSERT_TRUE(main.send(state));
    ASSERT_TRUE(main.wait_for("tapir_http.arena_state_ack", 1));
  }

  // Every daily log file's content.
  std::string log_text() const {
    std::string text;
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(dir_.file("log"), ec))
      text += test_support::read_file(f.path().string());
    return text;
  }
  static std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  static arena::match_result match() {
    arena::match_result r;
    arena::user_login* user = r.mutable_user();
    user->set_user_name("p1");
    user->set_level(10);
    user->set_computer_name("12");
    user->set_ip("10.0.0.5");
    arena::singledata* data = r.mutable_data();
    data->set_duration_time(20);
    data->set_kills(20);
    data->set_pvp_type_info(arena::singledata::quick);
    data->set_state_info(arena::singledata::win);
    return r;
  }

  test_support::temp_dir_t dir_{"arena_link"};
  std::string exe_;
};

TEST_F(arena_link_e2e, messages_after_a_dropped_link_follow_the_new_announcement) {
  link_peer_t main(22201);
  ASSERT_TRUE(main.listening());
  auto arena_process = start_arena();
  ASSERT_TRUE(main.wait_for("session_type", 1));
  ASSERT_TRUE(test_support::wait_port_open(15501));
  ASSERT_NO_FATAL_FAILURE(configure(main));
  test_support::fake_client_t terminal;
  ASSERT_TRUE(terminal.connect(15501));

  constexpr std::size_t drops = 3;
  for (std::size_t drop = 1; drop <= drops; ++drop) {
    SCOPED_TRACE(drop);
    const auto dropped = std::chrono::steady_clock::now();
    main.close_connection();
    ASSERT_TRUE(main.wait_for("session_type", drop + 1));
    std::this_thread::sleep_until(dropped + 1500ms);
    ASSERT_TRUE(terminal.send(match()));
    ASSERT_TRUE(main.wait_for("arena.not_achieved", 3 * drop));
  }

  for (std::size_t connection = 2; connection <= drops + 1; ++connection) {
    SCOPED_TRACE(connection);
    std::vector<std::string> types;
    for (const auto& r : main.received()) {
      if (r.connection == connection && r.type != "heartbeat") types.push_back(r.type);
    }
    const std::vector<std::string> expected = {"session_type", "arena.not_achieved",
                                               "arena.not_achieved", "arena.not_achieved"};
    EXPECT_EQ(types, expected);
  }
  std::cout << "arena: " << main.count("arena.not_achieved") << " of " << 3 * drops
            << " messages sent after a dropped link arrived\n";
  EXPECT_EQ(main.connections(), drops + 1);
  // Each drop is logged once, when it happens.
  EXPECT_TRUE(test_support::wait_until(
      [&] { return occurrences(log_text(), "error[End of file]") == drops; }, 30s))
      << log_text();
}

}  // namespace
