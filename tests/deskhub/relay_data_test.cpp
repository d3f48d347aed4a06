/*
 * relay_data_t keeps two things. The first is a cache of messages (server status, evasion setting,
 * music volume, online info and netbar info) that getters hand out as copies and setters replace
 * whole. The second is a registry mapping each remote session type to a set of sessions. A session
 * enters the registry when added under a type, moves when added under another, and leaves on
 * removal; lookups on a session never added are logged through the callback given at construction.
 * The fixture builds sessions that never connect and collects the log as "level text" lines.
 */
#include "deskhub/relay_data.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/net/server_context.h"
#include "framework/net/session.h"

namespace {

using tapir::deskhub::relay_data_t;
using tapir::deskhub::session_ptr_t;
using tapir::deskhub::session_set_t;

constexpr auto normal = console::server_status_state_type_normal;
constexpr auto disconnect = console::server_status_state_type_disconnect;

// Sessions that never connect: enough for the registry, which only keeps
// and tags them.
class relay_data_test : public ::testing::Test {
 protected:
  // The server context gets stub callbacks it needs only in order to exist. data_ is declared
  // after mutex_ and lines_, so both are constructed before its logger can be called.
  relay_data_test()
      : server_([](const std::error_code&) {}, [] { return std::uint32_t{8}; },
                [](const char*) { return std::uint32_t{0}; }),
        data_([this](logger::level_t level, const std::string& text) {
          std::lock_guard<std::mutex> lock(mutex_);
          lines_.push_back(std::to_string(level) + " " + text);
        }) {}

  // Sessions share the fixture's io_context and server context and differ only by remote address,
  // which the registry's log lines quote.
  session_ptr_t make_session(const std::string& address = "10.0.0.1") {
    auto s = std::make_shared<network::session_t>(server_, io_);
    s->remote_address = address;
    return s;
  }

  // Copies the set inside the callback so a test can inspect it after for_each_session returns; a
  // type with no entry yields an empty set.
  session_set_t sessions_of(remote_session_type type) {
    session_set_t copy;
    data_.for_each_session(type, [&](const session_set_t& set) { copy = set; });
    return copy;
  }

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  asio::io_context io_;
  network::server_context_t server_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  relay_data_t data_;
};

// Only main_svr_state is set explicitly, to normal; the other states are unset and so read
// disconnect. IsInitialized still holds, so the default status can be sent as it is.
TEST_F(relay_data_test, fresh_cache_holds_the_documented_defaults) {
  auto status = data_.get_status();
  EXPECT_TRUE(status->has_main_svr_state());
  EXPECT_EQ(status->main_svr_state(), normal);
  for (auto state : {status->voice_state(), status->charge_state(), status->console_state(),
                     status->proxy_state(), status->ranking_list_state()}) {
    EXPECT_EQ(state, disconnect);
  }
  EXPECT_FALSE(status->has_voice_state());
  EXPECT_EQ(status->from_session_type(), console_session);
  EXPECT_TRUE(status->IsInitialized()) << "the status must be sendable";

  auto evasion = data_.get_evasion_setting();
  EXPECT_EQ(evasion->evasion_timelong(), 300u);
  EXPECT_EQ(evasion->opt(), console::evasion_setting_ack_evasion_opt_nodo);
  EXPECT_TRUE(evasion->enable());
  EXPECT_FALSE(evasion->has_session_type());
  EXPECT_EQ(data_.get_music_volume()->volume(), 70u);
  EXPECT_EQ(data_.get_online_info()->ByteSizeLong(), 0u);
  EXPECT_EQ(data_.get_netbar_info()->ByteSizeLong(), 0u);
}

// Getters return independent copies, so changing one alters neither later getters nor
// main_svr_state.
TEST_F(relay_data_test, copies_share_nothing_with_the_cache) {
  auto volume = data_.get_music_volume();
  volume->set_volume(5);
  auto status = data_.get_status();
  status->set_main_svr_state(disconnect);
  EXPECT_EQ(data_.get_music_volume()->volume(), 70u);
  EXPECT_EQ(data_.main_svr_state(), normal);
}

// The second message has no netbar_id, and none survives from the first, so the setter does no
// field-by-field merge.
TEST_F(relay_data_test, a_setter_replaces_the_whole_cached_message) {
  core::netbar_info first;
  first.set_netbar_id(7);
  first.set_netbar_name("bar");
  data_.set_netbar_info(first);
  core::netbar_info second;
  second.set_phone("123");
  data_.set_netbar_info(second);
  auto cached = data_.get_netbar_info();
  EXPECT_FALSE(cached->has_netbar_id());
  EXPECT_EQ(cached->phone(), "123");

  voice_cli::music_volume quiet;
  quiet.set_volume(10);
  data_.set_music_volume(quiet);
  EXPECT_EQ(data_.get_music_volume()->volume(), 10u);
}

// update_from_charge takes charge_state, charge_states and ranking_list_state from the recharge
// report. It keeps the relay's own main server, voice and console states and from_session_type. It
// sets proxy_state to disconnect instead of taking the reported normal.
TEST_F(relay_data_test, recharge_status_keeps_the_states_the_relay_knows) {
  data_.set_voice_state(normal);
  data_.set_console_state(normal);
  data_.set_ranking_list_state(normal);

  console::server_status charge;
  charge.set_from_session_type(recharge_session);
  charge.set_main_svr_state(disconnect);
  charge.set_voice_state(disconnect);
  charge.set_console_state(disconnect);
  charge.set_proxy_state(normal);
  charge.set_charge_state(normal);
  charge.add_charge_states()->set_id("db1");
  data_.update_from_charge(charge);

  auto status = data_.get_status();
  EXPECT_EQ(status->main_svr_state(), normal);
  EXPECT_EQ(status->voice_state(), normal);
  EXPECT_EQ(status->console_state(), normal);
  EXPECT_TRUE(status->has_proxy_state());
  EXPECT_EQ(status->proxy_state(), disconnect) << "proxy comes from the main server only";
  EXPECT_EQ(status->charge_state(), normal);
  ASSERT_EQ(status->charge_states_size(), 1);
  EXPECT_EQ(status->charge_states(0).id(), "db1");
  // The ranking state is taken as the recharge service sent it: unset here,
  // so the main server's normal is gone and it reads disconnect.
  EXPECT_FALSE(status->has_ranking_list_state());
  EXPECT_EQ(status->ranking_list_state(), disconnect);
  EXPECT_EQ(status->from_session_type(), console_session);

  // One that reports it sets it.
  charge.set_ranking_list_state(normal);
  data_.update_from_charge(charge);
  EXPECT_EQ(data_.get_status()->ranking_list_state(), normal);
}

// The login count and the online and total counts have separate setters, and neither overwrites
// the other's fields: 20 and 50 stay while the login count moves from 4 to 5.
TEST_F(relay_data_test, counts_from_sessions_and_from_main_server_are_kept_apart) {
  data_.set_loggin_client_num(4);
  data_.set_online_counts(20, 50);
  data_.set_loggin_client_num(5);
  auto info = data_.get_online_info();
  EXPECT_EQ(info->online_client_num(), 20u);
  EXPECT_EQ(info->total_client_num(), 50u);
  EXPECT_EQ(info->loggin_client_num(), 5u);
}

// for_each_session returns false until a type has an entry. Adding the same session twice still
// returns true and leaves one copy in the set. After removal the type's entry remains but is
// empty, and nothing is logged.
TEST_F(relay_data_test, registry_registers_tags_and_removes) {
  auto console = make_session("10.0.0.1");
  auto voice = make_session("10.0.0.2");
  EXPECT_FALSE(data_.for_each_session(console_session, [](const session_set_t&) {}));
  EXPECT_TRUE(data_.add_session(console_session, console));
  EXPECT_TRUE(data_.add_session(console_session, console));
  EXPECT_TRUE(data_.add_session(voice_session, voice));
  EXPECT_EQ(sessions_of(console_session), session_set_t{console});
  EXPECT_EQ(data_.session_type_of(console), console_session);
  EXPECT_EQ(data_.session_type_of(voice), voice_session);
  EXPECT_TRUE(relay_data_t::has_announced(console));

  data_.remove_session(console);
  EXPECT_TRUE(sessions_of(console_session).empty());
  EXPECT_TRUE(data_.for_each_session(console_session, [](const session_set_t&) {}))
      << "the type's entry stays";
  EXPECT_EQ(sessions_of(voice_session), session_set_t{voice});
  EXPECT_TRUE(lines().empty());
}

// A session never added reads as type 0. session_type_of and remove_session each log the same line
// with its address, giving two lines.
TEST_F(relay_data_test, unannounced_session_is_reported_and_left_alone) {
  auto stranger = make_session("10.9.9.9");
  EXPECT_FALSE(relay_data_t::has_announced(stranger));
  EXPECT_EQ(static_cast<int>(data_.session_type_of(stranger)), 0);
  data_.remove_session(stranger);
  const std::string line = "1 when find session, is not exist[ip=10.9.9.9]";
  EXPECT_EQ(lines(), (std::vector<std::string>{line, line}));
}

// Adding a session under a new type takes it out of its old set, so it sits in only the latest
// one.
TEST_F(relay_data_test, a_new_announcement_moves_the_session) {
  auto s = make_session();
  data_.add_session(console_session, s);
  data_.add_session(voice_session, s);
  EXPECT_TRUE(sessions_of(console_session).empty());
  EXPECT_EQ(sessions_of(voice_session), session_set_t{s});
  EXPECT_EQ(data_.session_type_of(s), voice_session);
  // Once it closes it is nowhere, so no later send addresses it.
  data_.remove_session(s);
  EXPECT_TRUE(sessions_of(console_session).empty());
  EXPECT_TRUE(sessions_of(voice_session).empty());
}

// Eight threads each add 50 distinct sessions, and all 400 end up in the one set, so no insertion
// is lost to a race.
TEST_F(relay_data_test, concurrent_registrations_all_land) {
  constexpr int threads = 8;
  constexpr int per_thread = 50;
  std::vector<session_ptr_t> sessions;
  for (int i = 0; i < threads * per_thread; ++i) sessions.push_back(make_session());
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i)
        data_.add_session(recharge_session, sessions[t * per_thread + i]);
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(sessions_of(recharge_session).size(), sessions.size());
}

// clear drops the type entries, so for_each_session returns false again, but cached messages and
// the main server state keep their values.
TEST_F(relay_data_test, clear_forgets_sessions_but_keeps_the_cache) {
  auto s = make_session();
  data_.add_session(console_session, s);
  voice_cli::music_volume loud;
  loud.set_volume(99);
  data_.set_music_volume(loud);
  data_.clear();
  EXPECT_FALSE(data_.for_each_session(console_session, [](const session_set_t&) {}));
  EXPECT_EQ(data_.get_music_volume()->volume(), 99u);
  EXPECT_EQ(data_.main_svr_state(), normal);
}

}  // namespace
