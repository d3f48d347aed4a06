// The relay as a process: a copy of the built executable, a main-server
// stand-in on 22201 and local services connecting on 22202.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>

#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "charge_svr.pb.h"
#include "client.pb.h"
#include "common.pb.h"
#include "console.pb.h"
#include "core.pb.h"
#include "tapir_http.pb.h"
#include "tests/support/child_process.h"
#include "framework/pb/codec.h"
#include "tests/support/fake_peer.h"
#include "tests/support/frame_round_trip.h"
#include "tests/support/local_time.h"
#include "tests/support/log_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "voice_cli.pb.h"

namespace {

using namespace std::chrono_literals;
using test_support::child_process_t;
using test_support::fake_client_t;
using test_support::fake_server_t;

constexpr std::uint16_t main_port = 22201;
constexpr std::uint16_t relay_port = 22202;

constexpr auto normal = console::server_status_state_type_normal;
constexpr auto disconnect = console::server_status_state_type_disconnect;

// The relay stamps real-time messages by the system clock; std::time() reads
// a coarser clock that can trail it by a few milliseconds past a second.
using test_support::seconds_now;

template <typename M>
std::string type_of() {
  return M::descriptor()->full_name();
}

class relay_e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test_support::port_is_free(relay_port)) << "something else holds 22202";
    exe_ = test_support::install_copy(TAPIR_BIN_DIR "/deskhub", dir_.path());
  }

  void start_main_server() {
    main_ = std::make_unique<fake_server_t>(main_port);
    ASSERT_TRUE(main_->listening());
  }

  void spawn_relay() {
    proc_ = std::make_unique<child_process_t>(exe_, std::vector<std::string>{}, dir_.path(),
                                              dir_.file("output.txt"));
  }

  // The relay up and logged in to the main server.
  void start_relay() {
    ASSERT_NO_FATAL_FAILURE(start_main_server());
    spawn_relay();
    ASSERT_TRUE(test_support::wait_port_open(relay_port));
    ASSERT_TRUE(main_->inbox.wait_for<session_type>(1));
  }

  // A local service that announced its type. The relay handles a session's
  // frames in order, so once an echo through the type comes back the
  // registration (and any replay) is done.
  std::unique_ptr<fake_client_t> connect_as(remote_session_type type) {
    auto client = std::make_unique<fake_client_t>();
    EXPECT_TRUE(client->connect(relay_port));
    session_type announcement;
    announcement.set_type(type);
    EXPECT_TRUE(client->send(announcement));
    sync(*client, type);
    return client;
  }

  // Local services of these types, announced in order; what they received
  // while the others joined (replays, statuses) is cleared.
  template <typename... Types>
  std::array<std::unique_ptr<fake_client_t>, sizeof...(Types)> connect_cleared(Types... types) {
    std::array<std::unique_ptr<fake_client_t>, sizeof...(Types)> clients{connect_as(types)...};
    for (auto& client : clients) client->inbox.clear();
    return clients;
  }

  // Sends a marker through the router to the client's own type and waits
  // for it: everything the client sent before has been handled.
  void sync(fake_client_t& client, remote_session_type type) {
    core::imei_tip_msg marker;
    marker.set_ip("sync-" + std::to_string(++syncs_));
    marker.set_session_type(type);
    const std::size_t seen = markers(client, marker.ip());
    ASSERT_TRUE(client.send(marker));
    ASSERT_TRUE(test_support::wait_until([&] { return markers(client, marker.ip()) > seen; }));
  }

  static std::size_t markers(const fake_client_t& client, const std::string& ip) {
    std::size_t n = 0;
    for (auto& m : client.inbox.messages<core::imei_tip_msg>()) n += m->ip() == ip;
    return n;
  }

  // Types received, without the sync markers.
  static std::vector<std::string> types(const fake_client_t& client) {
    std::vector<std::string> out;
    for (auto& r : client.inbox.all()) {
      if (r.type != type_of<core::imei_tip_msg>()) out.push_back(r.type);
    }
    return out;
  }

  std::string log_text() const { return test_support::read_log_folder(dir_.file("log")); }

  test_support::temp_dir_t dir_{"deskhub"};
  std::string exe_;
  // Declared before the relay so the relay goes first.
  std::unique_ptr<fake_server_t> main_;
  std::unique_ptr<child_process_t> proc_;
  int syncs_ = 0;
};

TEST_F(relay_e2e, logs_in_as_console_then_listens_and_signals_its_event) {
  const char* event = "/console_svr_startup_event";
  sem_unlink(event);
  sem_t* sem = sem_open(event, O_CREAT | O_EXCL, 0600, 0);
  ASSERT_NE(sem, SEM_FAILED);

  ASSERT_NO_FATAL_FAILURE(start_relay());
  auto login = main_->inbox.last<session_type>();
  ASSERT_TRUE(login);
  EXPECT_EQ(login->type(), console_session);

  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 10;
  EXPECT_EQ(sem_timedwait(sem, &deadline), 0) << "start-up event not signalled";
  EXPECT_FALSE(test_support::port_is_free(relay_port));
  sem_close(sem);
  sem_unlink(event);

  // No stop path once running: it is ended from outside.
  EXPECT_EQ(proc_->stop(SIGTERM, 5s), 128 + SIGTERM);
}

TEST_F(relay_e2e, main_server_down_at_start_stops_everything_and_fails) {
  ASSERT_TRUE(test_support::port_is_free(main_port));
  spawn_relay();
  auto code = proc_->wait_exit(15s);
  ASSERT_TRUE(code.has_value()) << "relay did not end";
  EXPECT_NE(*code, 0);
  EXPECT_TRUE(test_support::port_is_free(relay_port));

  const std::string log = log_text();
  for (const char* line : {"info [start timing task...]", "info [start deskhub server...]",
                           "info [start connector[core server connector 127.0.0.1 22201]...]",
                           "info [stop data...]", "info [stop console server...]",
                           "info [stop connector[core server connector 127.0.0.1 22201]...]",
                           "info [stop timing task...]"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("start server["), std::string::npos);
  // Trace lines stay out unless the configured level is debug.
  EXPECT_EQ(log.find("nomal_client connect main_ser..."), std::string::npos);
}

TEST_F(relay_e2e, debug_level_lets_trace_lines_through) {
  std::filesystem::create_directories(dir_.file("config"));
  test_support::write_file(dir_.file("config/config.ini"), "[log]\nlevel=1\n");
  ASSERT_TRUE(test_support::port_is_free(main_port));
  spawn_relay();
  ASSERT_TRUE(proc_->wait_exit(15s).has_value());
  EXPECT_NE(log_text().find("trace [nomal_client connect main_ser...]"), std::string::npos)
      << log_text();
}

TEST_F(relay_e2e, port_taken_at_start_stops_everything_and_fails) {
  ASSERT_NO_FATAL_FAILURE(start_main_server());
  fake_server_t squatter(relay_port);
  ASSERT_TRUE(squatter.listening());
  spawn_relay();
  auto code = proc_->wait_exit(15s);
  ASSERT_TRUE(code.has_value()) << "relay did not end";
  EXPECT_NE(*code, 0);
  // It had connected to the main server first (its announcement may be cut
  // off by the stop before it leaves).
  EXPECT_EQ(main_->accepted_count(), 1u);

  const std::string log = log_text();
  for (const char* line :
       {"info [load data from main server...]", "info [start server[console server 22202]...]",
        "error [server[console server] error[", "info [stop data...]",
        "info [stop connector[core server connector 127.0.0.1 22201]...]",
        "info [stop timing task...]"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST_F(relay_e2e, replays_cached_state_to_each_announced_service) {
  ASSERT_NO_FATAL_FAILURE(start_relay());
  auto ctrl = connect_as(svr_ctrl_session);
  auto a = connect_as(console_session);

  const std::vector<std::string> replay = {type_of<console::server_status>(),
                                           type_of<core::netbar_info>(),
                                           type_of<console::all_broadcast>(),
                                           type_of<console::online_info>(),
                                           type_of<core::http_svr_info>(),
                                           type_of<tapir_http::music_playlist_ack>(),
                                           type_of<console::evasion_setting_ack>(),
                                           type_of<voice_cli::music_state>(),
                                           type_of<core::push_official_announcement>(),
                                           type_of<voice_cli::music_volume>()};
  EXPECT_EQ(types(*a), replay);
  auto status = a->inbox.last<console::server_status>();
  EXPECT_EQ(status->main_svr_state(), normal);
  EXPECT_EQ(status->console_state(), normal);
  EXPECT_EQ(status->from_session_type(), console_session);
  EXPECT_EQ(a->inbox.last<console::evasion_setting_ack>()->evasion_timelong(), 300u);
  EXPECT_EQ(a->inbox.last<voice_cli::music_volume>()->volume(), 70u);
  // The server-control program saw the console come (on its own connection,
  // so it may arrive after the console's replay).
  ASSERT_TRUE(ctrl->inbox.wait_for<console::server_status>(2));
  EXPECT_EQ(ctrl->inbox.count(type_of<console::server_status>()), 2u);
  EXPECT_EQ(ctrl->inbox.last<console::server_status>()->console_state(), normal);

  // The main server's answers are cached...
  core::netbar_info bar;
  bar.set_netbar_id(42);
  core::http_svr_info http;
  http.set_port("8080");
  core::push_official_announcement notice;
  notice.add_infos()->set_id(9);
  ASSERT_TRUE(main_->send_to_last(std::make_shared<core::netbar_info>(bar)));
  ASSERT_TRUE(main_->send_to_last(std::make_shared<core::http_svr_info>(http)));
  ASSERT_TRUE(main_->send_to_last(std::make_shared<core::push_official_announcement>(notice)));
  ASSERT_TRUE(a->inbox.wait_for<core::push_official_announcement>(2));
  EXPECT_EQ(a->inbox.last<core::netbar_info>()->netbar_id(), 42u);

  // ...and replayed to whoever comes later.
  auto recharge = connect_as(recharge_session);
  EXPECT_EQ(types(*recharge),
            (std::vector<std::string>{type_of<core::netbar_info>(), type_of<core::http_svr_info>(),
                                      type_of<client::pc_info_map>()}));
  EXPECT_EQ(recharge->inbox.last<core::netbar_info>()->netbar_id(), 42u);
  EXPECT_EQ(recharge->inbox.last<core::http_svr_info>()->port(), "8080");

  a->inbox.clear();
  auto b = connect_as(console_session);
  EXPECT_EQ(types(*b), replay);
  EXPECT_EQ(b->inbox.last<core::netbar_info>()->netbar_id(), 42u);
  ASSERT_EQ(b->inbox.last<core::push_official_announcement>()->infos_size(), 1);
  // Every console gets the replay again, the first one included.
  sync(*a, console_session);
  EXPECT_EQ(types(*a), replay);
}

TEST_F(relay_e2e, refused_login_is_shown_to_consoles) {
  ASSERT_NO_FATAL_FAILURE(start_relay());
  auto [a, recharge] = connect_cleared(console_session, recharge_session);

  failed refusal;
  refusal.set_msg("bad token");
  ASSERT_TRUE(main_->send_to_last(std::make_shared<failed>(refusal)));
  ASSERT_TRUE(a->inbox.wait_for<failed>(1));
  EXPECT_EQ(types(*a),
            (std::vector<std::string>{type_of<console::server_status>(), type_of<failed>()}));
  EXPECT_EQ(a->inbox.last<console::server_status>()->main_svr_state(), disconnect);
  ASSERT_TRUE(recharge->inbox.wait_for<core::netbar_info>(1));
  EXPECT_EQ(recharge->inbox.last<core::netbar_info>()->ByteSizeLong(), 0u);

  auto b = connect_as(console_session);
  EXPECT_EQ(b->inbox.count(type_of<core::netbar_info>()), 0u);
  ASSERT_EQ(b->inbox.count(type_of<failed>()), 1u);
  EXPECT_EQ(b->inbox.last<failed>()->msg(), "bad token");
}

TEST_F(relay_e2e, routes_by_routing_fields) {
  ASSERT_NO_FATAL_FAILURE(start_relay());
  auto [console, voice1, voice2, recharge] =
      connect_cleared(console_session, voice_session, voice_session, recharge_session);
  main_->inbox.clear();

  // Unset routing field: the schema's default, every voice service.
  voice_cli::voice_cmd cmd;
  cmd.set_voice_json("{\"to\":\"voices\"}");
  ASSERT_TRUE(console->send(cmd));
  // Named main server: to the main server only.
  voice_cli::voice_cmd to_main;
  to_main.set_voice_json("{\"to\":\"main\"}");
  to_main.set_session_type(main_svr_session);
  ASSERT_TRUE(console->send(to_main));
  // Addressed to the relay itself: dropped.
  voice_cli::voice_cmd to_self;
  to_self.set_session_type(self_session);
  ASSERT_TRUE(console->send(to_self));
  // Several targets in one list.
  charge_svr::all_charge_computer computers;
  computers.set_recharge_id(1);
  computers.add_session_types(console_session);
  computers.add_session_types(recharge_session);
  ASSERT_TRUE(console->send(computers));
  charge_svr::all_charge_computer nobody;
  nobody.set_recharge_id(2);
  ASSERT_TRUE(console->send(nobody));
  // No routing field, but the main server's.
  client::notify_user_points points;
  points.set_points(3);
  ASSERT_TRUE(console->send(points));
  // Kept by the main server as well as sent on.
  charge_svr::recharge_money_record money;
  money.set_card_id("c1");
  ASSERT_TRUE(console->send(money));
  // Neither routing field nor cached: dropped silently.
  ASSERT_TRUE(console->send(ok()));

  ASSERT_TRUE(main_->inbox.wait_for<charge_svr::recharge_money_record>(1));
  sync(*console, console_session);
  sync(*voice1, voice_session);
  sync(*recharge, recharge_session);

  for (auto* v : {voice1.get(), voice2.get()}) {
    auto cmds = v->inbox.messages<voice_cli::voice_cmd>();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0]->voice_json(), "{\"to\":\"voices\"}");
    EXPECT_EQ(v->inbox.count(type_of<charge_svr::all_charge_computer>()), 0u);
  }
  auto main_cmds = main_->inbox.messages<voice_cli::voice_cmd>();
  ASSERT_EQ(main_cmds.size(), 1u);
  EXPECT_EQ(main_cmds[0]->voice_json(), "{\"to\":\"main\"}");
  EXPECT_EQ(main_->inbox.count(type_of<client::notify_user_points>()), 1u);
  EXPECT_EQ(main_->inbox.count(type_of<ok>()), 0u);
  EXPECT_EQ(main_->inbox.count(type_of<charge_svr::all_charge_computer>()), 0u);

  for (auto* c : {console.get(), recharge.get()}) {
    auto lists = c->inbox.messages<charge_svr::all_charge_computer>();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]->recharge_id(), 1u);
  }
  EXPECT_EQ(types(*console), std::vector<std::string>{type_of<charge_svr::all_charge_computer>()});
}

TEST_F(relay_e2e, unannounced_sender_is_dropped) {
  ASSERT_NO_FATAL_FAILURE(start_relay());
  auto voice = connect_as(voice_session);
  voice->inbox.clear();
  main_->inbox.clear();

  fake_client_t stranger;
  ASSERT_TRUE(stranger.connect(relay_port));
  voice_cli::voice_cmd before;
  before.set_voice_json("before");
  ASSERT_TRUE(stranger.send(before));
  console::evasim_computer_operate shutdown;
  shutdown.set_ip("10.0.0.9");
  shutdown.set_type(console::evasim_computer_operate_operate_type_shutdown);
  ASSERT_TRUE(stranger.send(shutdown));
  client::notify_user_points points;
  ASSERT_TRUE(stranger.send(points));

  // Once it says who it is, its messages are relayed.
  session_type announcement;
  announcement.set_type(lottery_session);
  ASSERT_TRUE(stranger.send(announcement));
  voice_cli::voice_cmd after;
  after.set_voice_json("after");
  ASSERT_TRUE(stranger.send(after));
  ASSERT_TRUE(stranger.send(shutdown));

  ASSERT_TRUE(main_->inbox.wait_for<console::evasim_computer_operate>(1));
  ASSERT_TRUE(voice->inbox.wait_for<voice_cli::voice_cmd>(1));
  sync(*voice, voice_session);
  auto cmds = voice->inbox.messages<voice_cli::voice_cmd>();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0]->voice_json(), "after");
  EXPECT_EQ(main_->inbox.count(type_of<console::evasim_computer_operate>()), 1u);
  EXPECT_EQ(main_->inbox.count(type_of<client::notify_user_points>()), 0u);
}

TEST_F(relay_e2e, realtime_messages_carry_the_relay_time) {
  ASSERT_NO_FATAL_FAILURE(start_relay());
  auto c1 = connect_as(console_session);
  auto c2 = connect_as(console_session);
  main_->inbox.clear();

  const std::int64_t before = seconds_now();
  console::realtime_msg local;
  local.set_sys_time(5);
  local.set_description("local");
  ASSERT_TRUE(c1->send(local));
  console::realtime_msg up = local;
  up.set_session_type(main_svr_session);
  ASSERT_TRUE(c1->send(up));
  ASSERT_TRUE(main_->send_to_last(std::make_shared<console::realtime_msg>(local)));

  for (auto* c : {c1.get(), c2.get()}) {
    ASSERT_TRUE(c->inbox.wait_for<console::realtime_msg>(2));
    for (auto& m : c->inbox.messages<console::realtime_msg>()) {
      EXPECT_GE(m->sys_time(), before);
      EXPECT_LE(m->sys_time(), seconds_now());
      EXPECT_EQ(m->description(), "local");
    }
  }
  // To the main server it goes as it was sent.
  ASSERT_TRUE(main_->inbox.wait_for<console::realtime_msg>(1));
  EXPECT_EQ(main_->inbox.last<console::realtime_msg>()->sys_time(), 5);
}

TEST_F(relay_e2e, main_server_messages_reach_their_services) {
  ASSERT_NO_FATAL_FAILURE(start_relay());
  auto [console, ctrl, recharge] = connect_cleared(console_session, svr_ctrl_session, recharge_session);

  core::im_broadcast im;
  im.set_client_id("7");
  im.set_content("hello");
  ASSERT_TRUE(main_->send_to_last(std::make_shared<core::im_broadcast>(im)));
  client::pc_info pc;
  pc.set_pc_name("pc1");
  pc.set_session_type(main_svr_session);  // still the recharge service's
  ASSERT_TRUE(main_->send_to_last(std::make_shared<client::pc_info>(pc)));
  // Neither the main server's own nor the ranking's: nobody gets it.
  console::server_status other;
  other.set_from_session_type(voice_session);
  other.set_voice_state(normal);
  ASSERT_TRUE(main_->send_to_last(std::make_shared<console::server_status>(other)));
  console::server_status proxy;
  proxy.set_from_session_type(main_svr_session);
  proxy.set_proxy_state(normal);
  ASSERT_TRUE(main_->send_to_last(std::make_shared<console::server_status>(proxy)));
  console::server_status ranking;
  ranking.set_from_session_type(netbar_rank_session);
  ranking.set_ranking_list_state(normal);
  ASSERT_TRUE(main_->send_to_last(std::make_shared<console::server_status>(ranking)));
  console::online_info logged;
  logged.set_loggin_client_num(12);
  logged.set_total_client_num(999);
  ASSERT_TRUE(main_->send_to_last(std::make_shared<console::online_info>(logged)));

  ASSERT_TRUE(console->inbox.wait_for<console::online_info>(1));
  EXPECT_EQ(types(*console), (std::vector<std::string>{type_of<core::im_broadcast>(),
                                                       type_of<console::server_status>(),
                                                       type_of<console::online_info>()}));
  EXPECT_EQ(console->inbox.last<core::im_broadcast>()->content(), "hello");
  EXPECT_EQ(console->inbox.last<console::server_status>()->ranking_list_state(), normal);
  auto online = console->inbox.last<console::online_info>();
  EXPECT_EQ(online->loggin_client_num(), 12u);
  EXPECT_EQ(online->total_client_num(), 0u) << "totals come from local services";

  ASSERT_TRUE(ctrl->inbox.wait_for<console::server_status>(1));
  EXPECT_EQ(ctrl->inbox.last<console::server_status>()->proxy_state(), normal);
  ASSERT_TRUE(recharge->inbox.wait_for<client::pc_info>(1));
  EXPECT_EQ(recharge->inbox.last<client::pc_info>()->pc_name(), "pc1");
  sync(*ctrl, svr_ctrl_session);
  EXPECT_EQ(types(*ctrl), std::vector<std::string>{type_of<console::server_status>()});
}

TEST_F(relay_e2e, local_reports_are_cached_and_replayed) {
  ASSERT_NO_FATAL_FAILURE(start_relay());
  auto [ctrl, recharge, voice, a] =
      connect_cleared(svr_ctrl_session, recharge_session, voice_session, console_session);

  // The ranking service reports through the main server.
  console::server_status ranking;
  ranking.set_from_session_type(netbar_rank_session);
  ranking.set_ranking_list_state(normal);
  ASSERT_TRUE(main_->send_to_last(std::make_shared<console::server_status>(ranking)));
  ASSERT_TRUE(a->inbox.wait_for<console::server_status>(1));
  EXPECT_EQ(a->inbox.last<console::server_status>()->ranking_list_state(), normal);
  a->inbox.clear();

  // The recharge service's status: consoles get it as sent, then the relay's
  // merge; the server-control program only the merge. Its unset ranking
  // state is taken too.
  console::server_status charge;
  charge.set_from_session_type(recharge_session);
  charge.set_charge_state(normal);
  charge.set_main_svr_state(disconnect);
  ASSERT_TRUE(recharge->send(charge));
  ASSERT_TRUE(a->inbox.wait_for<console::server_status>(2));
  auto seen = a->inbox.messages<console::server_status>();
  EXPECT_EQ(seen[0]->from_session_type(), recharge_session);
  EXPECT_EQ(seen[0]->main_svr_state(), disconnect);
  EXPECT_EQ(seen[1]->from_session_type(), console_session);
  EXPECT_EQ(seen[1]->main_svr_state(), normal);
  EXPECT_EQ(seen[1]->charge_state(), normal);
  EXPECT_EQ(seen[1]->console_state(), normal);
  EXPECT_FALSE(seen[1]->has_ranking_list_state());
  // A status merged before the recharge report may come first: wait for the
  // one that carries it.
  EXPECT_TRUE(test_support::wait_until([&] {
    const auto last = ctrl->inbox.last<console::server_status>();
    return last && last->charge_state() == normal;
  }));

  // Counts from a local service: the logged-in count stays the main server's.
  console::online_info counts;
  counts.set_total_client_num(50);
  counts.set_online_client_num(20);
  counts.set_loggin_client_num(99);
  ASSERT_TRUE(recharge->send(counts));
  ASSERT_TRUE(a->inbox.wait_for<console::online_info>(2));
  auto infos = a->inbox.messages<console::online_info>();
  EXPECT_EQ(infos[0]->loggin_client_num(), 99u);
  EXPECT_EQ(infos[1]->loggin_client_num(), 0u);
  EXPECT_EQ(infos[1]->total_client_num(), 50u);
  EXPECT_EQ(infos[1]->online_client_num(), 20u);

  voice_cli::music_state playing;
  playing.set_song_name("song");
  ASSERT_TRUE(voice->send(playing));
  ASSERT_TRUE(a->inbox.wait_for<voice_cli::music_state>(2));

  console::all_broadcast broadcasts;
  auto* item = broadcasts.add_infos();
  item->set_id(1);
  item->set_title("t");
  item->set_content("c");
  ASSERT_TRUE(a->send(broadcasts));
  tapir_http::music_playlist_ack playlist;
  playlist.set_ip("pl");
  ASSERT_TRUE(a->send(playlist));
  console::evasion_setting_ack evasion;
  evasion.set_evasion_timelong(60);
  ASSERT_TRUE(a->send(evasion));
  sync(*a, console_session);

  auto b = connect_as(console_session);
  EXPECT_EQ(b->inbox.last<console::server_status>()->charge_state(), normal);
  EXPECT_EQ(b->inbox.last<console::online_info>()->total_client_num(), 50u);
  ASSERT_EQ(b->inbox.last<console::all_broadcast>()->infos_size(), 1);
  EXPECT_EQ(b->inbox.last<tapir_http::music_playlist_ack>()->ip(), "pl");
  auto kept = b->inbox.last<console::evasion_setting_ack>();
  EXPECT_EQ(kept->evasion_timelong(), 60u);
  EXPECT_FALSE(kept->has_enable()) << "the whole message is replaced";
  EXPECT_EQ(b->inbox.last<voice_cli::music_state>()->song_name(), "song");
}

TEST_F(relay_e2e, service_states_follow_reports_and_departures) {
  ASSERT_NO_FATAL_FAILURE(start_relay());
  auto [ctrl, voice, a, b] = connect_cleared(svr_ctrl_session, voice_session, console_session, console_session);

  // A console sets the volume: it reaches the voice service and is kept.
  voice_cli::music_volume volume;
  volume.set_volume(30);
  ASSERT_TRUE(a->send(volume));
  ASSERT_TRUE(voice->inbox.wait_for<voice_cli::music_volume>(1));

  // The voice service reports: it gets the kept volume back, the others the status.
  console::server_status report;
  report.set_from_session_type(voice_session);
  report.set_voice_state(normal);
  ASSERT_TRUE(voice->send(report));
  ASSERT_TRUE(voice->inbox.wait_for<voice_cli::music_volume>(2));
  EXPECT_EQ(voice->inbox.last<voice_cli::music_volume>()->volume(), 30u);
  ASSERT_TRUE(ctrl->inbox.wait_for<console::server_status>(1));
  EXPECT_EQ(ctrl->inbox.last<console::server_status>()->voice_state(), normal);
  // Consoles: the report as sent, then the relay's status.
  ASSERT_TRUE(b->inbox.wait_for<console::server_status>(2));
  auto seen = b->inbox.messages<console::server_status>();
  EXPECT_EQ(seen[0]->from_session_type(), voice_session);
  EXPECT_EQ(seen[1]->from_session_type(), console_session);
  EXPECT_EQ(seen[1]->voice_state(), normal);

  // Any console leaving reports the console as gone, even with another one
  // still connected; the one that stays is not told.
  ctrl->inbox.clear();
  b->inbox.clear();
  a->close();
  ASSERT_TRUE(ctrl->inbox.wait_for<console::server_status>(1));
  EXPECT_EQ(ctrl->inbox.last<console::server_status>()->console_state(), disconnect);
  sync(*b, console_session);
  EXPECT_EQ(b->inbox.count(type_of<console::server_status>()), 0u);
  b->close();
  ASSERT_TRUE(ctrl->inbox.wait_for<console::server_status>(2));
  EXPECT_EQ(ctrl->inbox.last<console::server_status>()->console_state(), disconnect);

  // A console connecting again sets it back.
  auto c = connect_as(console_session);
  ASSERT_TRUE(ctrl->inbox.wait_for<console::server_status>(3));
  EXPECT_EQ(ctrl->inbox.last<console::server_status>()->console_state(), normal);

  // A session that changes its type is no longer addressed under the old one.
  session_type now_voice;
  now_voice.set_type(voice_session);
  ASSERT_TRUE(c->send(now_voice));
  sync(*c, voice_session);
  c->inbox.clear();
  auto d = connect_as(console_session);
  ASSERT_TRUE(d->inbox.wait_for<console::server_status>(1));
  sync(*c, voice_session);
  EXPECT_EQ(c->inbox.count(type_of<console::server_status>()), 0u) << "no console replay";
}

}  // namespace

namespace {

// Frames that are whole on the wire but cannot be handled: a wrong checksum,
// a type nobody knows, a body that does not parse.
std::vector<std::string> broken_frames() {
  core::im_broadcast im;
  im.set_client_id("7");
  im.set_content("never delivered");
  std::string bad_sum = test_support::frame_bytes(im);
  bad_sum.back() = static_cast<char>(bad_sum.back() ^ 0x55);

  std::string unknown = test_support::frame_bytes(im);
  const std::string known = im.GetTypeName();
  const std::size_t at = unknown.find(known);
  unknown.replace(at, known.size(), std::string(known.size(), 'x'));
  // Recompute the checksum so only the type is wrong.
  const std::uint32_t sum = tapir::pb::adler32(unknown.data() + 8,
                                               static_cast<std::uint32_t>(unknown.size() - 8));
  for (int i = 0; i < 4; ++i) unknown[i] = static_cast<char>((sum >> (8 * i)) & 0xff);

  // A body without its required client_id.
  core::im_broadcast partial;
  partial.set_content("never delivered");
  tapir::pb::frame_writer_t writer;
  writer.write_string(im.GetTypeName());
  writer.write_string(partial.SerializePartialAsString());
  const auto frame = tapir::pb::finish_frame(writer);
  const std::string unparsable(frame->begin(), frame->end());

  return {bad_sum, unknown, unparsable};
}

}  // namespace

TEST_F(relay_e2e, broken_frames_on_either_connection_are_dropped_and_the_connection_kept) {
  ASSERT_NO_FATAL_FAILURE(start_relay());
  auto [console, voice] = connect_cleared(console_session, voice_session);

  // From a local session: dropped, the session stays and is routed after.
  for (const std::string& frame : broken_frames()) ASSERT_TRUE(voice->send_raw(frame));
  voice_cli::voice_cmd cmd;
  cmd.set_voice_json("after broken frames");
  cmd.set_session_type(console_session);
  ASSERT_TRUE(voice->send(cmd));
  ASSERT_TRUE(console->inbox.wait_for<voice_cli::voice_cmd>(1));
  EXPECT_EQ(console->inbox.last<voice_cli::voice_cmd>()->voice_json(), "after broken frames");

  // From the main server: dropped, the connection stays and passes on after.
  for (const std::string& frame : broken_frames()) ASSERT_TRUE(main_->send_raw_to_last(frame));
  core::im_broadcast im;
  im.set_client_id("7");
  im.set_content("after broken frames");
  ASSERT_TRUE(main_->send_to_last(std::make_shared<core::im_broadcast>(im)));
  ASSERT_TRUE(console->inbox.wait_for<core::im_broadcast>(1));
  EXPECT_EQ(console->inbox.last<core::im_broadcast>()->content(), "after broken frames");
  EXPECT_EQ(console->inbox.count(type_of<core::im_broadcast>()), 1u);
  EXPECT_TRUE(voice->connected());
  EXPECT_EQ(main_->accepted_count(), 1u) << "the relay never had to connect again";
}
