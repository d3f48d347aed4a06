/*
 * Tests the tapir_http schema through protobuf reflection. filler_t gives every field of a message
 * a distinct non-default value so that a serialise-and-parse round trip exercises the whole type.
 * Other tests walk the file's top-level messages to check where each session_type field routes by
 * default, pin exact wire bytes for a few messages, and check how required fields and unknown enum
 * numbers are handled on parse. A final test fixes the order of messages in the file. Messages are
 * made by name through the generated pool, so a missing type shows up as a null message.
 */
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protobuf/common.pb.h"
#include "protobuf/core.pb.h"
#include "protobuf/tapir_http.pb.h"
#include "tests/proto/proto_test_util.h"

namespace {

using namespace proto_test;

// The schema file is reached through the descriptor of one of its generated types, so every test
// walks the same file the generated code registers.
const FileDescriptor& http_file() {
  return *tapir_http::arena_record::descriptor()->file();
}

// Sets every field of msg, carried messages of other files included, to a
// value that differs from its default; repeated fields get two elements.
// Values are varied by a running counter so no two fields look alike.
class filler_t {
 public:
  // depth counts nested messages from the top call and is passed to set_one, which stops recursion
  // once it passes 6.
  void fill(Message& msg, int depth = 0) {
    const Descriptor* desc = msg.GetDescriptor();
    for (int i = 0; i < desc->field_count(); ++i) {
      const FieldDescriptor* f = desc->field(i);
      // Repeated fields get two elements, so a list holding more than one value is also checked;
      // each element gets its own counter value.
      const int count = f->is_repeated() ? 2 : 1;
      for (int n = 0; n < count; ++n) set_one(msg, f, depth);
    }
  }

 private:
  // The counter is raised once per value written, so the first int32 written reads -1, the next
  // -2, and no two fields or list elements carry the same number.
  void set_one(Message& msg, const FieldDescriptor* f, int depth) {
    const Reflection* r = msg.GetReflection();
    const bool rep = f->is_repeated();
    ++counter_;
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        rep ? r->AddInt32(&msg, f, -counter_) : r->SetInt32(&msg, f, -counter_);
        break;
      case FieldDescriptor::CPPTYPE_INT64: {
        const int64_t v = -(int64_t{1} << 40) - counter_;  // negative: ten-byte varint
        rep ? r->AddInt64(&msg, f, v) : r->SetInt64(&msg, f, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_UINT32:
        // Values near four billion are above the largest signed 32-bit number, so they only
        // survive if the field is read back as unsigned.
        rep ? r->AddUInt32(&msg, f, 4000000000u - counter_) : r->SetUInt32(&msg, f, 4000000000u - counter_);
        break;
      case FieldDescriptor::CPPTYPE_UINT64: {
        const uint64_t v = (uint64_t{1} << 40) + counter_;  // does not fit 32 bits
        rep ? r->AddUInt64(&msg, f, v) : r->SetUInt64(&msg, f, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_DOUBLE:
        // Adding a quarter or a half keeps the value an exact binary fraction, so it compares
        // equal after the round trip.
        rep ? r->AddDouble(&msg, f, counter_ + 0.25) : r->SetDouble(&msg, f, counter_ + 0.25);
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        rep ? r->AddFloat(&msg, f, counter_ + 0.5f) : r->SetFloat(&msg, f, counter_ + 0.5f);
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        // true is written for every bool; in this proto2 schema the set call also marks the field
        // present, which is what every_field_set checks.
        rep ? r->AddBool(&msg, f, true) : r->SetBool(&msg, f, true);
        break;
      case FieldDescriptor::CPPTYPE_ENUM: {
        const auto* e = f->enum_type();
        const auto* v = e->value(e->value_count() - 1);  // last declared: never the unset reading
        rep ? r->AddEnum(&msg, f, v) : r->SetEnum(&msg, f, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_STRING: {
        // Each string holds the field name, the running counter and non-ASCII text, so a mixed-up
        // or truncated string is easy to spot.
        std::string v = f->name() + "-" + std::to_string(counter_) + "-未达成";
        // Bytes fields also get three raw bytes including a zero byte, so the encoding must carry
        // the full length and not stop at a NUL.
        if (f->type() == FieldDescriptor::TYPE_BYTES) v += std::string("\xB0\xA1\x00", 3);
        rep ? r->AddString(&msg, f, v) : r->SetString(&msg, f, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_MESSAGE: {
        // Add or Mutable creates the nested message and marks it present even when the depth limit
        // below leaves it empty.
        Message* sub = rep ? r->AddMessage(&msg, f) : r->MutableMessage(&msg, f);
        // The limit stops endless recursion for types that contain themselves; nested messages
        // past depth 6 stay empty.
        if (depth < 6) fill(*sub, depth + 1);
        break;
      }
    }
  }

  // Shared by every fill and set_one call on one filler_t, so values stay distinct across nested
  // messages too.
  int counter_ = 0;
};

// Reads the numeric routing value; an unset field reads as its declared default, which is what the
// routing test compares. -1 means the type has no session_type field.
int read_session_type(const Message& msg) {
  const FieldDescriptor* f = msg.GetDescriptor()->FindFieldByName("session_type");
  return f == nullptr ? -1 : msg.GetReflection()->GetEnumValue(msg, f);
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// When head is longer than s, compare sees different lengths and returns non-zero, so the result
// is false.
bool starts_with(const std::string& s, const std::string& head) {
  return s.compare(0, head.size(), head) == 0;
}

// The messages the arena service answers, builds and sends.
const char* const arena_messages[] = {
    "tapir_http.arena_state_req",         "tapir_http.arena_state_ack",
    "tapir_http.arena_activilys_req",     "tapir_http.arena_activilys_ack",
    "tapir_http.arena_kill_rank_week_req", "tapir_http.arena_kill_rank_week_ack",
    "tapir_http.arena_rank_req",          "tapir_http.arena_rank_ack",
    "tapir_http.arena_not_archived_req",  "tapir_http.arena_not_archived_ack",
    "tapir_http.arena_record",
};

// Each arena type is filled, serialised, parsed into a fresh instance and compared, so a field
// lost or misread by the wire format makes the test fail with the type's name in the trace.
TEST(tapir_http_proto, arena_messages_survive_a_round_trip_fully_set) {
  for (const char* name : arena_messages) {
    SCOPED_TRACE(name);
    auto sent = new_message(name);
    ASSERT_NE(sent, nullptr);
    filler_t().fill(*sent);
    // Checking completeness before sending ensures the round trip below really covers each field
    // of the type.
    ASSERT_TRUE(every_field_set(*sent));

    std::string body;
    ASSERT_TRUE(sent->SerializeToString(&body));
    auto received = new_message(name);
    // An ASSERT here returns from the whole test, so the remaining names of the loop are not
    // checked after a parse failure.
    ASSERT_TRUE(received->ParseFromString(body));
    EXPECT_TRUE(every_field_set(*received));
    // An empty unknown-field set means every byte of the body matched a known field of the
    // receiving type.
    EXPECT_TRUE(received->GetReflection()->GetUnknownFields(*received).empty());
    EXPECT_TRUE(MessageDifferencer::Equals(*sent, *received));
  }
}

// Every top-level message with a session_type field is checked, and the totals per service below
// catch messages being added or defaults changing.
TEST(tapir_http_proto, routing_defaults_name_the_handling_service) {
  // Requests name the service that answers them (the chat login goes to the
  // HTTP proxy itself); answers and records go back to the HTTP proxy.
  // Families of requests whose name tells the service:
  const struct {
    const char* prefix;
    remote_session_type target;
  } families[] = {
      {"arena_", arena_session},
      {"pubg_", pubg_session},
      {"lol_", lol_session},
      {"volume_", voice_session},
      {"music_vod_", voice_session},
      {"music_playlist_", voice_session},
  };
  // Keyed by routing value, counting how many messages default to each service.
  std::map<int, int> per_target;
  for (int i = 0; i < http_file().message_type_count(); ++i) {
    const Descriptor* desc = http_file().message_type(i);
    const FieldDescriptor* f = desc->FindFieldByName("session_type");
    // Messages without a routing field are skipped and left out of the totals.
    if (f == nullptr) continue;
    SCOPED_TRACE(desc->full_name());
    EXPECT_TRUE(f->is_optional());
    EXPECT_TRUE(f->has_default_value());
    EXPECT_EQ(f->index(), desc->field_count() - 1);  // always the last field

    auto msg = new_message(desc->full_name());
    EXPECT_EQ(msg->ByteSizeLong(), 0u);  // an unset routing field is not written
    const std::string& name = desc->name();
    // A fresh message has nothing set, so this reads the declared default.
    const int target = read_session_type(*msg);
    ++per_target[target];
    // Requests other than the chat login must name some service other than the HTTP proxy, and
    // those matching a family prefix must name that family's service; requests matching no prefix
    // are only kept off http_session here and are pinned by the cases list below.
    if (ends_with(name, "_req") && name != "chat_login_req") {
      EXPECT_NE(target, http_session);
      for (const auto& family : families) {
        if (starts_with(name, family.prefix)) {
          EXPECT_EQ(target, family.target);
        }
      }
    } else if (name == "chat_remove_msg") {
      EXPECT_EQ(target, client_session);
    } else {
      EXPECT_EQ(target, http_session);
    }
  }
  // How many routed messages name each service: the online-users pair of the
  // relay build adds one pubg request and one answer.
  const std::map<int, int> expected_per_target = {
      {http_session, 61}, {main_svr_session, 21}, {lottery_session, 8}, {lol_session, 7},
      {arena_session, 5}, {pubg_session, 6},      {voice_session, 4},   {client_session, 1},
  };
  // The map must match exactly: one more routed message, or a changed default, moves a count and
  // fails here. The counts add up to 113 messages.
  EXPECT_EQ(per_target, expected_per_target);

  // Requests whose service is not told by their prefix.
  const struct {
    const char* name;
    remote_session_type target;
  } cases[] = {
      {"tapir_http.turntable_user_req", lottery_session},
      {"tapir_http.recharge_rank_req", lottery_session},
      {"tapir_http.lottery_rewards_history_req", lottery_session},
      {"tapir_http.online_rewards_user_req", lottery_session},
      {"tapir_http.report_sign_rewards_req", main_svr_session},
      {"tapir_http.lottery_basic_config_req", main_svr_session},
      {"tapir_http.music_basic_config_req", main_svr_session},
      {"tapir_http.report_integral_rewards_user_req", main_svr_session},
      {"tapir_http.rank_config_req", main_svr_session},
  };
  // Each of these requests is made by name and its default read; the prefix families do not cover
  // them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_session_type(*new_message(c.name)), c.target);
  }
}

TEST(tapir_http_proto, game_records_route_on_field_twenty) {
  // Field 10 of the game records is their outcome list, so the routing field
  // moves to 20 and needs a two-byte key.
  tapir_http::arena_record record;
  record.set_session_type(http_session);
  // Only the routing field is set, so the whole body is that field's key and value.
  EXPECT_EQ(record.SerializeAsString(), std::string("\xA0\x01\x0F", 3));

  tapir_http::volume_setting_get_req volume;
  volume.set_session_type(voice_session);
  // This request's body starts with the same two key bytes as the record's and differs only in the
  // value, so it routes on the same field number.
  EXPECT_EQ(volume.SerializeAsString(), std::string("\xA0\x01\x02", 3));
}

TEST(tapir_http_proto, arena_answers_encode_present_empty_fields) {
  // The arena service always sets these, also when empty or zero.
  tapir_http::arena_rank_ack rank;
  // mutable_info marks the nested message present although it holds nothing, so it is written as
  // an empty entry.
  rank.mutable_info();
  rank.set_ip("");
  // In this proto2 schema a field set explicitly is written even when its value is empty, so the
  // body is not empty.
  EXPECT_EQ(rank.SerializeAsString(), std::string("\x0A\x00\x12\x00", 4));

  tapir_http::arena_state_ack state;
  state.set_is_open(false);
  state.set_is_maintain(false);
  state.set_ip("");
  state.set_start_time(0);
  state.set_end_time(0);
  // Each of the five fields appears with a zero or empty value because all were set; an unset
  // field would write nothing.
  EXPECT_EQ(state.SerializeAsString(), std::string("\x08\x00\x10\x00\x1A\x00\x20\x00\x28\x00", 10));
}

TEST(tapir_http_proto, missing_required_field_fails_to_parse) {
  tapir_http::report_sign_rewards_ack only_result;
  only_result.set_is_success(true);
  tapir_http::report_sign_rewards_ack parsed;
  // SerializePartialAsString writes the body without checking required fields; the parse does
  // check them, and the body lacks ack, which this type requires.
  EXPECT_FALSE(parsed.ParseFromString(only_result.SerializePartialAsString()));

  tapir_http::report_sign_rewards_ack empty_report;
  empty_report.mutable_ack();  // the report itself requires nothing
  EXPECT_TRUE(parsed.ParseFromString(empty_report.SerializeAsString()));
  EXPECT_TRUE(parsed.has_ack());

  // A carried message of another file is checked at any depth.
  tapir_http::all_im_ack im;
  tapir_http::all_im_ack im_parsed;
  // A list with no elements has nothing to check, so the empty message parses.
  EXPECT_TRUE(im_parsed.ParseFromString(im.SerializeAsString()));  // an empty list
  core::im_broadcast* element = im.add_msgs();
  // The added element lacks a field its own type requires, so the parse fails although the element
  // comes from another file.
  EXPECT_FALSE(im_parsed.ParseFromString(im.SerializePartialAsString()));
  element->set_client_id("pc-01");
  // Once client_id is set the element is complete and the same message parses.
  EXPECT_TRUE(im_parsed.ParseFromString(im.SerializePartialAsString()));
}

TEST(tapir_http_proto, unknown_enum_number_reads_unset_and_is_kept) {
  // arena_rank_req: type_info (3) = 15 is no ranking kind; range_type (2) = 2 is week.
  const std::string body("\x10\x02\x18\x0F", 4);
  tapir_http::arena_rank_req req;
  // The parse succeeds although one enum number is unknown; proto2 keeps such a value aside as an
  // unknown field.
  ASSERT_TRUE(req.ParseFromString(body));
  // The unknown value does not set the field, so it reads as absent.
  EXPECT_FALSE(req.has_type_info());
  // The getter returns the field's default while it is absent.
  EXPECT_EQ(req.type_info(), big_screen::rank_config_info_type_lol_god);
  EXPECT_EQ(req.range_type(), big_screen::rank_config_info_per_range_week);
  // Field 2 is written as a known field and the kept field 3 is appended after the known fields,
  // so re-serialising reproduces the body byte for byte.
  EXPECT_EQ(req.SerializeAsString(), body);
}

TEST(tapir_http_proto, relay_build_messages_stand_in_their_places) {
  std::vector<std::string> order;
  for (int i = 0; i < http_file().message_type_count(); ++i)
    order.push_back(http_file().message_type(i)->name());
  // Position of a message in the file's declaration order, or -1 when the file has no such
  // message.
  auto at = [&](const std::string& name) {
    for (size_t i = 0; i < order.size(); ++i)
      if (order[i] == name) return static_cast<int>(i);
    return -1;
  };
  // The pubg_online_users pair must sit right after the last pubg message and before
  // turntable_user_req.
  const int pubg_end = at("pubg_not_archived_ack");
  ASSERT_GE(pubg_end, 0);
  EXPECT_EQ(at("pubg_online_users_req"), pubg_end + 1);
  EXPECT_EQ(at("pubg_online_users_ack"), pubg_end + 2);
  EXPECT_EQ(at("turntable_user_req"), pubg_end + 3);

  const int last_base = at("rank_config_ack");
  const std::vector<std::string> shared = {
      "share_account_status_req",   "share_account_status_ack", "share_account_recovery_req",
      "share_account_recovery_ack", "share_account_user_req",   "share_account_user_ack",
      "share_account_surplus_req",  "share_account_surplus_ack"};
  // Exactly the eight share_account messages follow rank_config_ack and end the file, which also
  // keeps the indexing below within order.
  ASSERT_EQ(order.size(), static_cast<size_t>(last_base) + 1 + shared.size());
  for (size_t i = 0; i < shared.size(); ++i) EXPECT_EQ(order[last_base + 1 + i], shared[i]);
}

}  // namespace
