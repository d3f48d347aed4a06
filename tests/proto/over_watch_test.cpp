// over_watch.proto, arena's own protocol: the file as peers compile it, the
// defaults arena's judgement relies on, and reward acknowledgements on the wire.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/message_differencer.h>

#include <memory>
#include <string>
#include <vector>

#include "protobuf/over_watch.pb.h"
#include "tests/proto/proto_test_util.h"

namespace {

using namespace proto_test;

TEST(over_watch_proto, file_declares_twelve_messages_in_order) {
  const FileDescriptor* file = arena::match_result::descriptor()->file();
  EXPECT_EQ(file->name(), "over_watch.proto");
  EXPECT_EQ(file->package(), "arena");
  ASSERT_EQ(file->dependency_count(), 2);
  EXPECT_EQ(file->dependency(0)->name(), "common.proto");
  EXPECT_EQ(file->dependency(1)->name(), "core.proto");
  EXPECT_EQ(file->enum_type_count(), 0);
  const std::vector<std::string> expected = {
      "basic_config", "info",       "activilys", "not_achieved", "notify_update_data", "user_login",
      "singledata",   "match_result", "prizelog", "statistics",  "report_rewards_req", "report_rewards_ack"};
  std::vector<std::string> names;
  for (int i = 0; i < file->message_type_count(); ++i) {
    names.push_back(file->message_type(i)->name());
    EXPECT_EQ(file->message_type(i)->nested_type_count(), 0) << names.back();
  }
  EXPECT_EQ(names, expected);
}

arena::match_result full_match() {
  arena::match_result m;
  auto* u = m.mutable_user();
  u->set_user_name(u8"玩家一号");
  u->set_level(25);
  u->set_star("gold");
  u->set_header_img_id(7);
  u->set_computer_name("A012");
  u->set_ip("192.168.1.12");
  u->set_session_type(arena_session);
  auto* d = m.mutable_data();
  d->set_id(99);
  d->set_is_valid(true);
  d->set_map_name("King's Row");
  d->set_state_info(arena::singledata::draw);
  d->set_pvp_type_info(arena::singledata::ai);  // 0: present, not the default
  d->set_start_time(1700000000123LL);
  d->set_stop_time(1700001800456LL);
  d->set_duration_time(30);
  d->set_is_best(true);
  d->set_kills(42);
  d->set_bekills(3);
  d->set_continuoues(5);
  d->set_user_name(u8"玩家一号");
  d->set_time(1700001801);
  d->set_contribution(4200);
  m.set_session_type(arena_session);
  return m;
}

TEST(over_watch_proto, full_match_result_survives_round_trip) {
  const arena::match_result in = full_match();
  ASSERT_TRUE(every_field_set(in));
  const arena::match_result out = reparsed(in);
  EXPECT_TRUE(MessageDifferencer::Equals(in, out)) << out.ShortDebugString();
  // ai is 0, the protocol's zero, yet must come back as set and not as invalid
  EXPECT_TRUE(out.data().has_pvp_type_info());
  EXPECT_EQ(out.data().pvp_type_info(), arena::singledata::ai);
}

TEST(over_watch_proto, reward_ack_carries_whole_request) {
  arena::report_rewards_ack in;
  auto* req = in.mutable_ack();
  req->set_ip("192.168.1.12");
  req->set_activily_id(0x1'0000'0001ULL);  // wider than 32 bits
  req->set_center_user_id("u-1");
  req->set_center_user_token("tok");
  req->set_computer_num("A012");
  req->set_rewards_name(u8"100积分");
  req->set_activily_name(u8"击杀王");
  req->set_arena_user(u8"玩家一号");
  in.set_points(100);
  in.set_rewards_name("ignored");
  ASSERT_TRUE(every_field_set(in));
  const arena::report_rewards_ack out = reparsed(in);
  EXPECT_TRUE(MessageDifferencer::Equals(in, out)) << out.ShortDebugString();
}

TEST(over_watch_proto, reward_ack_without_ack_does_not_parse) {
  arena::report_rewards_ack partial;
  partial.set_points(5);
  EXPECT_FALSE(partial.IsInitialized());
  // serialising does not check, so the sender stays whole...
  const std::string body = partial.SerializePartialAsString();
  ASSERT_FALSE(body.empty());
  // ...and the receiver refuses the body
  arena::report_rewards_ack got;
  EXPECT_FALSE(got.ParseFromString(body));
  EXPECT_FALSE(got.ParseFromString(std::string()));

  // an ack that is present but empty passes: the request has no required field
  arena::report_rewards_ack empty_ack;
  empty_ack.mutable_ack();
  ASSERT_TRUE(got.ParseFromString(empty_ack.SerializeAsString()));
  EXPECT_TRUE(got.has_ack());
  EXPECT_EQ(got.ack().activily_id(), 0u);
}

TEST(over_watch_proto, routed_types_default_to_arena) {
  const std::vector<std::shared_ptr<Message>> routed = {
    std::make_shared<arena::basic_config>(), std::make_shared<arena::activilys>(),
    std::make_shared<arena::user_login>(), std::make_shared<arena::match_result>()};
  for (const auto& msg : routed) {
    SCOPED_TRACE(msg->GetTypeName());
    // read by name, the way the relay finds routing fields
    const FieldDescriptor* f = msg->GetDescriptor()->FindFieldByName("session_type");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(msg->GetReflection()->HasField(*msg, f));
    EXPECT_EQ(msg->GetReflection()->GetEnumValue(*msg, f), arena_session);
  }
  // what arena sends to the main server is not routed by a field of its own
  for (const auto* desc : {arena::not_achieved::descriptor(), arena::notify_update_data::descriptor(),
                           arena::report_rewards_req::descriptor()})
    EXPECT_EQ(desc->FindFieldByName("session_type"), nullptr) << desc->full_name();
}

TEST(over_watch_proto, config_defaults_come_back_after_clear) {
  arena::basic_config cfg;
  cfg.set_url("http://elsewhere/");
  cfg.set_retry_times(9);
  cfg.set_session_type(self_session);
  cfg.set_enable(true);
  cfg.Clear();
  EXPECT_EQ(cfg.session_type(), arena_session);
  EXPECT_EQ(cfg.retry_times(), 3u);
  EXPECT_FALSE(cfg.enable());

  const std::string config_path = "/arenaactivity/config?";
  const std::string list_path = "/arenaactivity/list?";
  const std::string cfg_url = cfg.url();
  const std::string list_url = arena::activilys().url();
  EXPECT_EQ(cfg_url.rfind("http://", 0), 0u) << cfg_url;
  ASSERT_GT(cfg_url.size(), config_path.size());
  EXPECT_EQ(cfg_url.substr(cfg_url.size() - config_path.size()), config_path);
  ASSERT_GT(list_url.size(), list_path.size());
  EXPECT_EQ(list_url.substr(list_url.size() - list_path.size()), list_path);
  // both lie on the one web back end
  EXPECT_EQ(cfg_url.substr(0, cfg_url.size() - config_path.size()),
              list_url.substr(0, list_url.size() - list_path.size()));
  EXPECT_EQ(arena::activilys().retry_times(), 3u);
}

TEST(over_watch_proto, unset_match_kind_reads_invalid) {
  const arena::singledata d;
  EXPECT_EQ(d.pvp_type_info(), arena::singledata::invalid);
  EXPECT_EQ(static_cast<int>(d.pvp_type_info()), 3);
  // a result without an outcome counts as won
  EXPECT_EQ(d.state_info(), arena::singledata::win);

  const arena::info act;
  EXPECT_EQ(act.type(), arena::info::single);
  EXPECT_EQ(act.style(), arena::info::kill);
  EXPECT_EQ(act.rewards_type_info(), core::integral);
}

TEST(over_watch_proto, undeclared_match_kind_reads_default_and_is_kept) {
  // field 5 (pvp_type_info) = 7, field 4 (state_info) = 4: neither is declared
  const std::string body("\x28\x07\x20\x04", 4);
  arena::singledata d;
  ASSERT_TRUE(d.ParseFromString(body));
  EXPECT_FALSE(d.has_pvp_type_info());
  EXPECT_EQ(d.pvp_type_info(), arena::singledata::invalid);
  EXPECT_FALSE(d.has_state_info());
  EXPECT_EQ(d.state_info(), arena::singledata::win);
  // a forwarded copy still carries both numbers
  arena::singledata again;
  ASSERT_TRUE(again.ParseFromString(d.SerializeAsString()));
  EXPECT_EQ(again.SerializeAsString(), body);
}

TEST(over_watch_proto, update_notice_carries_its_address_in_field_10) {
  arena::notify_update_data note;
  note.set_ip("10.0.0.5");
  EXPECT_EQ(note.SerializeAsString(), std::string("\x52\x08") + "10.0.0.5");
  // the same text under field 1 is not the address
  arena::notify_update_data got;
  ASSERT_TRUE(got.ParseFromString(std::string("\x0a\x08") + "10.0.0.5"));
  EXPECT_FALSE(got.has_ip());
  EXPECT_EQ(got.ip(), "");
}

}  // namespace
