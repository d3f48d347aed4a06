// The arena executable when the main server drops the link and keeps
// listening: what arena sends afterwards reaches the main server on the new
// connection, behind the announcement.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common.pb.h"
#include "over_watch.pb.h"
#include "tapir_http.pb.h"
#include "framework/net/client_context.h"
#include "tests/net/link_peer.h"
#include "tests/support/fake_peer.h"
#include "tests/support/service_test.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using net_test::link_peer_t;

class arena_link_e2e : public test_support::service_test_t {
 protected:
  arena_link_e2e() : service_test_t("arena", 15501, "arena_link") {}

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
};

TEST_F(arena_link_e2e, messages_after_a_dropped_link_follow_the_new_announcement) {
  link_peer_t main(22201);
  ASSERT_TRUE(main.listening());
  auto arena_process = start_service();
  ASSERT_TRUE(main.wait_for("session_type", 1));
  ASSERT_TRUE(test_support::wait_port_open(15501));
  ASSERT_NO_FATAL_FAILURE(configure(main));
  test_support::fake_client_t terminal;
  ASSERT_TRUE(terminal.connect(15501));

  constexpr std::size_t drops = 3;
  for (std::size_t drop = 1; drop <= drops; ++drop) {
    SCOPED_TRACE(drop);
    // A link that has proved itself is reconnected at once when it drops.
    std::this_thread::sleep_for(network::link_proven_after);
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
      [&] { return test_support::occurrences(log_text(), "error[End of file]") == drops; }, 30s))
      << log_text();
}

}  // namespace
