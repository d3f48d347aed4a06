/*
 * Tests the replies the arena user-message handler gives to web queries: the activity list, the
 * arena state, the weekly kill list, the not-achieved texts and the rankings. Each test builds a
 * request carrying an address and passes it to a handler on env.users with a null first argument.
 * It then casts the returned message to the expected ack type with `as`. The fixture owns one
 * arena_env_t, and the tests fill in its configuration, activities, statistics, prize counts and
 * address-to-player sightings before each query.
 */
#include <gtest/gtest.h>

#include "arena/netbar_rank.h"
#include "arena_env.h"
#include "big_screen.pb.h"
#include "tapir_http.pb.h"
#include "tests/support/local_time.h"

namespace {

using arena_test::arena_env_t;
using status_t = tapir_http::arena_activilys_ack::info;
using test_support::seconds_now;

// Casts a handler's reply to the expected ack type; on a mismatch dynamic_pointer_cast gives null,
// the test is marked failed, and the null pointer is still returned.
template <typename Ack>
std::shared_ptr<Ack> as(const tapir::pb::message_ptr_t& m) {
  auto typed = std::dynamic_pointer_cast<Ack>(m);
  EXPECT_NE(typed, nullptr);
  return typed;
}

class web_queries : public ::testing::Test {
 protected:
  // Stops every test at once when the environment could not open.
  void SetUp() override { ASSERT_TRUE(env.opened); }

  // Sends an activity-list request for one address and returns the typed reply.
  std::shared_ptr<tapir_http::arena_activilys_ack> activity_list(const std::string& ip) {
    auto req = std::make_shared<tapir_http::arena_activilys_req>();
    req->set_ip(ip);
    return as<tapir_http::arena_activilys_ack>(env.users.on_cli_load_activily(nullptr, req));
  }

  // Writes into the handler state's table, keyed by player and then activity id, while holding
  // that table's mutex.
  void set_not_achieved(const std::string& player, std::uint64_t id, const std::string& text) {
    auto& table = env.users.state().not_achieved_texts;
    std::lock_guard<std::mutex> lock(table.mutex);
    table.texts[player][id] = text;
  }

  arena_env_t env;
};

// The window 0..86399 covers the whole day, so both listed activities run even with enable off.
TEST_F(web_queries, activity_list_holds_enabled_activities_highest_id_first) {
  env.set_config(false, 0, 86399);  // window open all day, enable off
  env.add_activity(5, ::arena::info::per_day, ::arena::info::kill);
  // The trailing false leaves activity 9 out of the reply.
  env.add_activity(9, ::arena::info::per_day, ::arena::info::kill, false);
  env.add_activity(12, ::arena::info::per_week, ::arena::info::winningcount);

  auto ack = activity_list("10.0.0.5");
  EXPECT_EQ(ack->ip(), "10.0.0.5");
  EXPECT_FALSE(ack->has_session_type());
  // Activity 9 is dropped, and 12 comes before 5.
  ASSERT_EQ(ack->infos_size(), 2);
  EXPECT_EQ(ack->infos(0).info().id(), 12u);
  EXPECT_EQ(ack->infos(0).info().rewards_name(), "饮料12");
  EXPECT_EQ(ack->infos(1).info().id(), 5u);
  for (const auto& entry : ack->infos()) {
    // running in the window even though the configuration is not enabled
    EXPECT_EQ(entry.status(), status_t::running);
    EXPECT_FALSE(entry.has_progress_val());  // nobody plays at that address
    EXPECT_FALSE(entry.has_rewards_cnt());
  }
  // The handler writes its own name at trace level.
  EXPECT_TRUE(env.capture.logged(logger::trace, "tapir::arena::user_msg_t::on_cli_load_activily"));
}

// Range activities are judged against now and their start and stop times; per-day and single ones
// keep zero times here. Even inside its range, an activity only runs while the daily window is
// open.
TEST_F(web_queries, activity_status) {
  const std::int64_t now = seconds_now();
  struct case_t {
    const char* what;
    ::arena::info::activily_type type;
    std::int64_t start, stop;
    bool window_open;
    status_t::status_type status;
  };
  const case_t cases[] = {
      {"range not yet", ::arena::info::range, now + 3600, now + 7200, true, status_t::not_started},
      {"range over", ::arena::info::range, now - 7200, now - 1, true, status_t::over},
      {"range on, window open", ::arena::info::range, now - 10, now + 3600, true, status_t::running},
      {"range on, window shut", ::arena::info::range, now - 10, now + 3600, false, status_t::not_started},
      {"per day, window shut", ::arena::info::per_day, 0, 0, false, status_t::not_started},
      {"single, window open", ::arena::info::single, 0, 0, true, status_t::running},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // a window whose start lies after its end is never open
    if (c.window_open) env.set_config(true, 0, 86399);
    else env.set_config(true, 10, 5);
    // Clearing first leaves exactly one activity per case.
    env.data.clear_activities();
    auto a = env.add_activity(1, c.type, ::arena::info::kill);
    a->set_start_time(c.start);
    a->set_stop_time(c.stop);
    // An empty address matches no player, so only the status is checked.
    auto ack = activity_list("");
    ASSERT_EQ(ack->infos_size(), 1);
    EXPECT_EQ(ack->infos(0).status(), c.status);
  }
}

TEST_F(web_queries, activity_list_shows_progress_of_the_player_at_the_address) {
  env.set_config(true, 0, 86399);
  struct case_t {
    std::int32_t style;
    std::uint32_t progress;
  };
  // the record of add_statistics: duration 40, best 1, kills 9, streak 4,
  // losing streak 5, wins 7
  const case_t cases[] = {{::arena::info::kill, 9},         {::arena::info::damage, 0},
                          {::arena::info::winningcount, 7}, {::arena::info::winningstreak, 4},
                          {::arena::info::best, 1},         {::arena::info::duration, 40},
                          {::arena::info::evenkneeling, 5}};
  // Pre-increment gives the seven activities ids 101 to 107.
  std::uint32_t id = 100;
  for (const auto& c : cases) {
    env.add_activity(++id, ::arena::info::per_day, c.style);
    env.add_statistics(id, "neo");
  }
  // As the highest id, 200 is listed first; neo has no record for it, so neither progress nor a
  // reward count is set.
  env.add_activity(200, ::arena::info::per_week, ::arena::info::kill);  // no record
  // Neo holds two prizes for activity 101 in the per-day counts.
  env.users.state().prize_counts.of(::arena::info::per_day).add("neo", 101, 2);
  // Ties the address to neo so the reply reads neo's numbers.
  env.see_player("10.0.0.5", "neo");

  auto ack = activity_list("10.0.0.5");
  ASSERT_EQ(ack->infos_size(), 8);
  EXPECT_EQ(ack->infos(0).info().id(), 200u);
  EXPECT_FALSE(ack->infos(0).has_progress_val());
  EXPECT_FALSE(ack->infos(0).has_rewards_cnt());
  for (int i = 1; i < 8; ++i) {
    const auto& entry = ack->infos(i);
    // Entry 1 is id 107, which is cases[6]; entry 7 is id 101, which is cases[0].
    const case_t& c = cases[7 - i];  // descending id
    SCOPED_TRACE(c.style);
    ASSERT_TRUE(entry.has_progress_val());
    EXPECT_EQ(entry.progress_val(), c.progress);
    ASSERT_TRUE(entry.has_rewards_cnt());
    // The reward count is present on every entry, and only activity 101 has a nonzero one.
    EXPECT_EQ(entry.rewards_cnt(), entry.info().id() == 101 ? 2u : 0u);
  }
}

// Before any configuration the state reads closed with start time 0; after one is set, its fields
// are passed through unchanged.
TEST_F(web_queries, state_reply) {
  auto req = std::make_shared<tapir_http::arena_state_req>();
  req->set_ip("10.0.0.5");
  auto ack = as<tapir_http::arena_state_ack>(env.users.on_state_req(nullptr, req));
  // the default configuration until the main server sends one
  EXPECT_TRUE(ack->has_is_open());
  EXPECT_FALSE(ack->is_open());
  EXPECT_TRUE(ack->has_is_maintain());
  EXPECT_TRUE(ack->has_start_time());
  EXPECT_EQ(ack->start_time(), 0);
  EXPECT_TRUE(ack->has_end_time());
  EXPECT_EQ(ack->ip(), "10.0.0.5");

  auto config = std::make_shared<::arena::basic_config>();
  config->set_enable(true);
  config->set_is_maintain(true);
  config->set_start_time(28800);
  config->set_stop_time(79200);
  env.data.set_config(config);
  ack = as<tapir_http::arena_state_ack>(env.users.on_state_req(nullptr, req));
  EXPECT_TRUE(ack->is_open());
  EXPECT_TRUE(ack->is_maintain());
  EXPECT_EQ(ack->start_time(), 28800);
  EXPECT_EQ(ack->end_time(), 79200);
  // Unlike the activity list, this reply carries a session type.
  EXPECT_EQ(ack->session_type(), http_session);
}

TEST_F(web_queries, weekly_kill_list_is_always_empty) {
  auto req = std::make_shared<tapir_http::arena_kill_rank_week_req>();
  req->set_ip("10.0.0.5");
  auto ack = as<tapir_http::arena_kill_rank_week_ack>(env.users.on_kill_rank_week_req(nullptr, req));
  EXPECT_EQ(ack->infos_size(), 0);
  EXPECT_EQ(ack->ip(), "10.0.0.5");
  // a copy: the stored list keeps no address
  EXPECT_FALSE(env.data.get_kill_rank_week()->has_ip());
}

// Neo has two texts and amy one; only neo's are returned for neo's address, in ascending activity
// id.
TEST_F(web_queries, not_achieved_texts_of_the_player_at_the_address) {
  set_not_achieved("neo", 9, "未达成活动达成条件(杀敌3)");
  set_not_achieved("neo", 2, "");  // last judgement passed
  set_not_achieved("amy", 4, "other");
  env.see_player("10.0.0.5", "neo");

  auto req = std::make_shared<tapir_http::arena_not_archived_req>();
  req->set_ip("10.0.0.5");
  auto ack = as<tapir_http::arena_not_archived_ack>(env.users.on_not_archived_req(nullptr, req));
  EXPECT_EQ(ack->ip(), "10.0.0.5");
  ASSERT_EQ(ack->infos_size(), 2);
  EXPECT_EQ(ack->infos(0).activily_id(), 2u);
  // An empty text is still sent as a present message.
  EXPECT_TRUE(ack->infos(0).has_msg());
  EXPECT_EQ(ack->infos(0).msg(), "");
  EXPECT_EQ(ack->infos(1).activily_id(), 9u);
  EXPECT_EQ(ack->infos(1).msg(), "未达成活动达成条件(杀敌3)");

  // An address with no player gives an empty list, but the address is still echoed.
  req->set_ip("10.0.0.99");
  ack = as<tapir_http::arena_not_archived_ack>(env.users.on_not_archived_req(nullptr, req));
  EXPECT_EQ(ack->infos_size(), 0);
  EXPECT_EQ(ack->ip(), "10.0.0.99");
}

// Before the first computation the reply holds an empty rank info rather than none.
TEST_F(web_queries, ranking_reply) {
  auto req = std::make_shared<tapir_http::arena_rank_req>();
  req->set_ip("10.0.0.5");
  req->set_type_info(big_screen::rank_config::info::arena_winning);
  req->set_range_type(big_screen::rank_config::info::day);

  auto ack = as<tapir_http::arena_rank_ack>(env.users.on_rank_req(nullptr, req));
  EXPECT_TRUE(ack->has_info());  // present even before the first computation
  EXPECT_EQ(ack->info().infos_size(), 0);
  EXPECT_EQ(ack->ip(), "10.0.0.5");

  // The rank object computes from the environment's data and timing; the handler then serves what
  // it stored for the day range.
  tapir::arena::netbar_rank_t rank(env.log, &env.data, &env.timing, nullptr);
  rank.compute(tapir::arena::netbar_rank_t::day);
  ack = as<tapir_http::arena_rank_ack>(env.users.on_rank_req(nullptr, req));
  EXPECT_EQ(ack->info().infos_size(), 10);

  // Only the day range was computed, so the week range reads empty.
  req->set_range_type(big_screen::rank_config::info::week);  // not computed yet
  EXPECT_EQ(as<tapir_http::arena_rank_ack>(env.users.on_rank_req(nullptr, req))->info().infos_size(), 0);
  req->clear_type_info();  // reads lol_god, never stored
  req->set_range_type(big_screen::rank_config::info::day);
  ack = as<tapir_http::arena_rank_ack>(env.users.on_rank_req(nullptr, req));
  EXPECT_TRUE(ack->has_info());
  EXPECT_EQ(ack->info().infos_size(), 0);
}

}  // namespace
