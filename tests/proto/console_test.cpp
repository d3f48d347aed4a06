#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <memory>
#include <string>
#include <vector>

#include "protobuf/common.pb.h"
#include "protobuf/console.pb.h"
#include "protobuf/voice.pb.h"
#include "tests/proto/proto_test_util.h"

namespace {

using namespace proto_test;

// The routing target as the relay reads it: the field named session_type.
int routing_default(const Message& msg) {
  const auto* field = msg.GetDescriptor()->FindFieldByName("session_type");
  if (field == nullptr) return -1;
  return msg.GetReflection()->GetEnumValue(msg, field);
}

TEST(console_proto, server_status_needs_its_sender) {
  console::server_status status;
  status.set_main_svr_state(console::server_status::normal);
  std::string body = status.SerializePartialAsString();  // sending does not check

  console::server_status parsed;
  EXPECT_FALSE(parsed.ParseFromString(body));

  status.set_from_session_type(recharge_session);
  ASSERT_TRUE(parsed.ParseFromString(status.SerializeAsString()));
  EXPECT_EQ(parsed.from_session_type(), recharge_session);
  EXPECT_EQ(parsed.main_svr_state(), console::server_status::normal);
  EXPECT_EQ(parsed.voice_state(), console::server_status::disconnect);

  // A sender number that names no service leaves the required field unset.
  const std::string out_of_range = std::string("\x38\x16", 2);  // field 7 = 22
  EXPECT_FALSE(parsed.ParseFromString(out_of_range));
}

TEST(console_proto, required_fields_fail_the_whole_body) {
  struct bad_body {
    const char* type;
    std::string body;
  };
  const std::vector<bad_body> cases = {
      // an empty body lacks every required field
      {"console.voice_txt", ""},
      {"console.url", ""},
      {"console.logout_bar_info", ""},
      // operate type 3 is no declared value, so the required type stays unset
      {"console.evasim_computer_operate", std::string("\x0a\x01x\x10\x03", 5)},
      // one entry of the list lacks ip and times
      {"console.evasim_running", std::string("\x0a\x00", 2)},
      // one broadcast lacks its title and text
      {"console.all_broadcast", std::string("\x0a\x02\x08\x01", 4)},
  };
  for (const auto& c : cases) {
    auto msg = new_message(c.type);
    ASSERT_NE(msg, nullptr) << c.type;
    EXPECT_FALSE(msg->ParseFromString(c.body)) << c.type;
  }

  // Every announcement of the list is checked, not only the first.
  voice::broadcasts list;
  for (uint32_t id : {1u, 2u}) {
    auto* entry = list.add_infos();
    entry->set_id(id);
    entry->set_name("welcome");
    entry->set_is_normal(true);
  }
  list.mutable_infos(1)->clear_is_normal();
  voice::broadcasts list_parsed;
  EXPECT_FALSE(list_parsed.ParseFromString(list.SerializePartialAsString()));
  list.mutable_infos(1)->set_is_normal(false);
  ASSERT_TRUE(list_parsed.ParseFromString(list.SerializeAsString()));
  EXPECT_EQ(list_parsed.session_type(), voice_session);

  // Setting the required addresses to their own defaults is enough.
  console::url urls;
  urls.set_prize_url(urls.prize_url());
  urls.set_words_url(urls.words_url());
  urls.set_customer_url(urls.customer_url());
  console::url parsed;
  EXPECT_TRUE(parsed.ParseFromString(urls.SerializeAsString()));
  EXPECT_FALSE(parsed.has_login_url());
}

TEST(console_proto, routing_defaults_read_as_declared) {
  struct routed {
    const char* type;
    int target;  // -1: no routing field
  };
  const std::vector<routed> cases = {
      {"console.realtime_msg", console_session},
      {"console.broadcast_info", voice_session},
      {"console.evasim_history_ret", recharge_session},
      {"console.white_list_opt_req", recharge_session},
      {"console.evasion_setting_ack", console_session},
      {"console.notify_update_user_points", main_svr_session},
      {"console.work_item_notify", self_session},
      {"console.local_realtime_msg", -1},
      {"console.evasim_computer_operate", -1},
      {"console.url", -1},
      {"voice.basic_config", voice_session},
      {"voice.info", -1},
  };
  for (const auto& c : cases) {
    auto msg = new_message(c.type);
    ASSERT_NE(msg, nullptr) << c.type;
    EXPECT_EQ(routing_default(*msg), c.target) << c.type;
    // a default stays off the wire, so the receiver reads the same target
    EXPECT_EQ(msg->ByteSizeLong(), 0u) << c.type;
  }

  // The arena's notice leaves the routing field alone; the relay stamps the time.
  console::realtime_msg notice;
  notice.set_description("prize");
  console::realtime_msg received;
  ASSERT_TRUE(received.ParseFromString(notice.SerializeAsString()));
  EXPECT_FALSE(received.has_session_type());
  EXPECT_EQ(received.session_type(), console_session);
  EXPECT_EQ(received.sys_time(), 0);
}

TEST(console_proto, relay_status_defaults_and_unknown_state_kept) {
  // A status with only its sender reads disconnect everywhere.
  console::server_status status;
  status.set_from_session_type(console_session);
  EXPECT_EQ(status.ranking_list_state(), console::server_status::disconnect);
  EXPECT_EQ(status.proxy_state(), console::server_status::disconnect);

  // An evasion option the schema does not know reads nodo and goes out again.
  const std::string body = std::string("\x18\x07", 2);  // opt = 7
  console::evasion_setting_ack ack;
  ASSERT_TRUE(ack.ParseFromString(body));
  EXPECT_FALSE(ack.has_opt());
  EXPECT_EQ(ack.opt(), console::evasion_setting_ack::nodo);
  console::evasion_setting_ack copy;
  copy.CopyFrom(ack);
  EXPECT_EQ(copy.SerializeAsString(), body);
}

}  // namespace
