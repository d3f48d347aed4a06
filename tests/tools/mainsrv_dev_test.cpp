// mainsrv-dev as a process, seen from a service that connects to it.

#include <signal.h>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "protobuf/client.pb.h"
#include "protobuf/common.pb.h"
#include "protobuf/core.pb.h"
#include "protobuf/over_watch.pb.h"
#include "tests/support/fake_peer.h"
#include "tests/support/frame_round_trip.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tools_env.h"
#include "tools/mainsrv_dev/text_file.h"

namespace tools_test {
namespace {

using google::protobuf::util::MessageDifferencer;
using test_support::fake_client_t;

// Loads a Msg from a text file in sample_dir(); the server's messages are compared against these
// same files.
template <typename Msg>
Msg sample(const std::string& file) {
  Msg m;
  tapir::dev::load_text_file(sample_dir() + "/" + file, m);
  return m;
}

// The first message a connecting service sends, naming its kind of session.
session_type announcement(remote_session_type type) {
  session_type m;
  m.set_type(type);
  return m;
}

// Type names of the received messages, in arrival order.
std::vector<std::string> types_of(const test_support::inbox_t& inbox) {
  std::vector<std::string> out;
  for (const auto& r : inbox.all()) out.push_back(r.type);
  return out;
}

class mainsrv_dev_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked before starting the server, so a port held by another process fails here instead of
    // the client reaching the wrong listener.
    ASSERT_TRUE(wait_port_free(main_port)) << "port 22201 is busy";
    server_ = std::make_unique<mainsrv_t>();
    ASSERT_TRUE(server_->wait_listening()) << server_->output();
    ASSERT_TRUE(client_.connect(main_port));
  }

  // Something the server always answers, so that every frame sent before it
  // has been handled once its answer is here.
  void round_trip() {
    arena::report_rewards_req req;
    req.set_ip("sync");
    // Counted before sending, so an ack already in the inbox cannot satisfy the wait.
    std::size_t before = client_.inbox.count("arena.report_rewards_ack");
    ASSERT_TRUE(client_.send(req));
    ASSERT_TRUE(client_.inbox.wait_for("arena.report_rewards_ack", before + 1));
  }

  // Held by pointer so the server is only started in SetUp, after the port check.
  std::unique_ptr<mainsrv_t> server_;
  fake_client_t client_;
};

TEST_F(mainsrv_dev_test, arena_announcement_gets_config_activities_and_login_in_order) {
  ASSERT_TRUE(client_.send(announcement(arena_session)));
  // Waits for all three messages first, so the order check below sees the full sequence.
  ASSERT_TRUE(client_.inbox.wait_total(3));

  ASSERT_EQ(types_of(client_.inbox),
            (std::vector<std::string>{"arena.basic_config", "arena.activilys",
                                      "client.center_user_login"}));
  EXPECT_TRUE(MessageDifferencer::Equals(*client_.inbox.last<arena::basic_config>(),
                                         sample<arena::basic_config>("basic_config.txt")));
  EXPECT_TRUE(MessageDifferencer::Equals(*client_.inbox.last<arena::activilys>(),
                                         sample<arena::activilys>("activilys.txt")));
  EXPECT_TRUE(
      MessageDifferencer::Equals(*client_.inbox.last<client::center_user_login>(),
                                 sample<client::center_user_login>("center_user_login.txt")));
}

TEST_F(mainsrv_dev_test, console_announcement_gets_netbar_info_and_others_get_nothing) {
  ASSERT_TRUE(client_.send(announcement(console_session)));
  ASSERT_TRUE(client_.inbox.wait_for<core::netbar_info>());
  EXPECT_TRUE(MessageDifferencer::Equals(*client_.inbox.last<core::netbar_info>(),
                                         sample<core::netbar_info>("netbar_info.txt")));

  // Cleared so only answers to the following sends remain.
  client_.inbox.clear();
  for (auto type : {client_session, voice_session, web_view_session})
    ASSERT_TRUE(client_.send(announcement(type)));
  ASSERT_TRUE(client_.send(heartbeat()));
  // The three announcements and the heartbeat are expected to get no answer, so round_trip's own
  // ack must be the only message.
  round_trip();
  EXPECT_EQ(types_of(client_.inbox), std::vector<std::string>{"arena.report_rewards_ack"});
}

TEST_F(mainsrv_dev_test, prize_report_is_granted_with_the_request_echoed) {
  arena::report_rewards_req req;
  req.set_ip("10.0.0.7");
  req.set_activily_id(42);
  req.set_center_user_id("u1");
  req.set_center_user_token("t1");
  req.set_computer_num("B07");
  req.set_rewards_name("饮料一瓶");
  req.set_activily_name("每日杀敌挑战");
  req.set_arena_user("player");
  ASSERT_TRUE(client_.send(req));

  ASSERT_TRUE(client_.inbox.wait_for<arena::report_rewards_ack>());
  auto ack = client_.inbox.last<arena::report_rewards_ack>();
  // The ack is expected to carry the whole request back, compared field by field.
  EXPECT_TRUE(MessageDifferencer::Equals(ack->ack(), req));
  EXPECT_EQ(ack->rewards_name(), "饮料一瓶");
  EXPECT_TRUE(client_.connected());
}

TEST_F(mainsrv_dev_test, prints_every_received_message_on_one_line_and_survives_bad_frames) {
  arena::not_achieved note;
  note.set_activily_id(3);
  note.set_msg("上局比赛");
  ASSERT_TRUE(client_.send(heartbeat()));
  ASSERT_TRUE(client_.send(announcement(console_session)));
  ASSERT_TRUE(client_.send(note));
  // A frame whose checksum is wrong is dropped; the connection stays.
  auto frame = test_support::encode_frame(heartbeat());
  (*frame)[0] ^= 1;
  ASSERT_TRUE(client_.send_raw(std::string(frame->data(), frame->size())));
  round_trip();

  // Waiting for round_trip's line makes sure everything sent before it has been printed.
  ASSERT_TRUE(server_->wait_output("127.0.0.1 arena.report_rewards_req ip: \"sync\""));
  std::string out = server_->output();
  EXPECT_NE(out.find("127.0.0.1 heartbeat\n"), std::string::npos) << out;
  EXPECT_NE(out.find("127.0.0.1 session_type type: console_session\n"), std::string::npos) << out;
  EXPECT_NE(out.find("127.0.0.1 arena.not_achieved activily_id: 3 msg: \"上局比赛\"\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("check sum error"), std::string::npos) << out;
  EXPECT_TRUE(client_.connected());
}

// Each signal gets a fresh server; a clean end means exit code 0, the client seeing the connection
// close, and no error line in the output.
TEST(mainsrv_dev_stop, ends_cleanly_on_sigint_and_sigterm) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    ASSERT_TRUE(wait_port_free(main_port));
    mainsrv_t server;
    ASSERT_TRUE(server.wait_listening()) << server.output();
    fake_client_t client;
    ASSERT_TRUE(client.connect(main_port));
    ASSERT_TRUE(client.send(announcement(arena_session)));
    ASSERT_TRUE(client.inbox.wait_total(3));

    EXPECT_EQ(server.process().stop(signal_number, 5s), 0) << server.output();
    EXPECT_TRUE(client.wait_closed());
    EXPECT_EQ(server.output().find(" error["), std::string::npos) << server.output();
  }
}

// A sample that cannot be used stops the start, before anything listens.
TEST(mainsrv_dev_samples, bad_sample_folder_fails_with_a_clear_error) {
  struct case_t {
    const char* name;
    const char* bad_file;     // written over a copy of the samples; null: none
    const char* bad_content;  // of bad_file
    std::vector<std::string> expected;
  };
  const case_t cases[] = {
      {"missing folder", nullptr, nullptr, {"bad sample", "cannot read", "basic_config.txt"}},
      {"syntax error",
       "activilys.txt",
       "infos {\n  id: 1\n  nmae: \"x\"\n}\n",
       {"bad sample", "activilys.txt", "arena.activilys", "line 3"}},
      {"wrong type of value",
       "netbar_info.txt",
       "netbar_id: \"one\"\n",
       {"bad sample", "netbar_info.txt", "core.netbar_info", "line 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::temp_dir_t samples("samples");
    // Never created, so the missing-folder case points at a path that does not exist.
    std::string folder = samples.file("missing");
    if (c.bad_file) {
      folder = samples.path();
      // All four samples are copied so that only bad_file differs from the working set.
      for (const char* f : {"basic_config.txt", "activilys.txt", "center_user_login.txt",
                            "netbar_info.txt"})
        test_support::write_file(samples.file(f),
                                 test_support::read_file(sample_dir() + "/" + f));
      test_support::write_file(samples.file(c.bad_file), c.bad_content);
    }
    mainsrv_t server({"--samples", folder});
    auto code = server.process().wait_exit(10s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1);
    std::string out = server.output();
    for (const auto& text : c.expected) EXPECT_NE(out.find(text), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace tools_test
