// The recharge service's schema and the relay build's additions to the
// shared schema files, as the relay meets them: inside frames, with fields
// read by name.

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/pb/codec.h"
#include "protobuf/charge_svr.pb.h"
#include "protobuf/common.pb.h"
#include "protobuf/console.pb.h"
#include "tests/proto/proto_test_util.h"
#include "tests/support/frame_round_trip.h"

namespace tapir::pb {
namespace {

using namespace proto_test;
using test_support::decode_frame;
using test_support::encode_frame;

// A frame that names type_name and carries body as it stands.
network::frame_buffer_t frame_of(const std::string& type_name, const std::string& body) {
  // Writes the type name and body as two strings through the writer the encoder uses. This lets
  // tests hand the reader bodies that no generated message would serialize, such as packed targets
  // or an empty body.
  frame_writer_t writer;
  writer.write_string(type_name);
  writer.write_string(body);
  return finish_frame(writer);
}

// The targets as the relay reads them: the repeated field named session_types.
std::vector<int> read_targets(const Message& msg) {
  std::vector<int> targets;
  const FieldDescriptor* f = msg.GetDescriptor()->FindFieldByName("session_types");
  // A message without the field yields an empty list, the same as one that names no target.
  if (f == nullptr) return targets;
  const Reflection* r = msg.GetReflection();
  // Values come out by index, so their order and any repeats are kept as they stood in the
  // message.
  for (int i = 0; i < r->FieldSize(msg, f); ++i) targets.push_back(r->GetRepeatedEnumValue(msg, f, i));
  return targets;
}

TEST(charge_svr_proto, all_charge_computer_targets_survive_a_frame) {
  // The four lists cover the empty case, one target, several, and a list with a repeat.
  // read_targets must return exactly what was added in each.
  const std::vector<std::vector<int>> target_lists = {
      {},  // names no target
      {recharge_session},
      {console_session, recharge_session, voice_session, main_svr_session},
      {svr_ctrl_session, leading_in_session, console_session, svr_ctrl_session},  // order and repeats kept
  };
  for (const auto& targets : target_lists) {
    SCOPED_TRACE(::testing::PrintToString(targets));
    charge_svr::all_charge_computer list;
    list.set_is_by_ip(true);
    list.set_recharge_id(42);
    charge_svr::charge_computer* pc = list.add_infos();
    pc->set_certificate_id("110101199001011234");
    pc->set_compuetr_name(std::string("\xBB\xFA\x30\x37", 4));  // GBK bytes pass unchanged
    for (int t : targets) list.add_session_types(static_cast<remote_session_type>(t));

    message_ptr_t decoded = decode_frame(encode_frame(list));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->GetDescriptor(), charge_svr::all_charge_computer::descriptor());
    // This message has only the repeated session_types, not the singular session_type that other
    // messages in the file carry.
    EXPECT_EQ(decoded->GetDescriptor()->FindFieldByName("session_type"), nullptr);
    EXPECT_EQ(read_targets(*decoded), targets);
    const auto& got = static_cast<const charge_svr::all_charge_computer&>(*decoded);
    EXPECT_EQ(got.recharge_id(), 42u);
    ASSERT_EQ(got.infos_size(), 1);
    EXPECT_EQ(got.infos(0).compuetr_name(), pc->compuetr_name());
    // Comparing the serialized bytes checks every field at once, including the ones the test does
    // not read by name.
    EXPECT_EQ(got.SerializeAsString(), list.SerializeAsString());
  }
}

TEST(charge_svr_proto, targets_are_written_unpacked_and_read_in_either_form) {
  charge_svr::all_charge_computer list;
  for (auto t : {console_session, recharge_session, main_svr_session}) list.add_session_types(t);
  // one key (field 3, varint) per target
  EXPECT_EQ(list.SerializeAsString(), std::string("\x18\x01\x18\x03\x18\x08", 6));

  // Each case is a hand-built body plus the targets read_targets must return. An unknown value is
  // dropped in both the packed and the unpacked form, and the remaining targets keep their order.
  const struct {
    const char* what;
    std::string body;
    std::vector<int> targets;
  } cases[] = {
      {"packed", std::string("\x1A\x03\x01\x03\x08", 5), {console_session, recharge_session, main_svr_session}},
      // 22 names no service: the list lacks that entry
      {"packed, one unknown", std::string("\x1A\x03\x01\x16\x03", 5), {console_session, recharge_session}},
      {"unpacked, one unknown", std::string("\x18\x00\x18\x03", 4), {recharge_session}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The bodies go through frame_of rather than a generated message, so the reader meets the
    // packed form that the serializer never writes.
    message_ptr_t decoded = decode_frame(frame_of("charge_svr.all_charge_computer", c.body));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(read_targets(*decoded), c.targets);
  }
}

// Sets every required field of msg, and of one element of each repeated
// message field, so that only the field a case clears is missing.
void fill_required(Message& msg) {
  const Descriptor* desc = msg.GetDescriptor();
  const Reflection* r = msg.GetReflection();
  // Each repeated message field gains one element, filled by recursion, even when the outer
  // message has no required field of its own. That way clear_path always finds an element 0 to
  // reach. Singular message fields are not entered.
  for (int i = 0; i < desc->field_count(); ++i) {
    const FieldDescriptor* f = desc->field(i);
    if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && f->is_repeated()) {
      fill_required(*r->AddMessage(&msg, f));
      continue;
    }
    if (!f->is_required()) continue;
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_UINT32: r->SetUInt32(&msg, f, 7); break;
      case FieldDescriptor::CPPTYPE_UINT64: r->SetUInt64(&msg, f, 1700000000); break;
      case FieldDescriptor::CPPTYPE_DOUBLE: r->SetDouble(&msg, f, 12.5); break;
      case FieldDescriptor::CPPTYPE_BOOL: r->SetBool(&msg, f, true); break;
      case FieldDescriptor::CPPTYPE_STRING: r->SetString(&msg, f, "x"); break;
      // A required field of any C++ type not listed here fails the test, and so does a required
      // singular message field.
      default: FAIL() << "no value for " << f->full_name();
    }
  }
}

// Clears the field at path ("gid", "infos.CliId": inside the first element).
void clear_path(Message& msg, const std::string& path) {
  // Splits at the first dot. For infos.CliId the head infos is looked up here and CliId is cleared
  // in element 0 by the recursive call. With no dot, substr(0, npos) is the whole path.
  const std::size_t dot = path.find('.');
  const FieldDescriptor* f = msg.GetDescriptor()->FindFieldByName(path.substr(0, dot));
  // A fatal assertion in a void helper returns from this helper only, and the calling test goes
  // on.
  ASSERT_NE(f, nullptr) << path;
  if (dot == std::string::npos) {
    msg.GetReflection()->ClearField(&msg, f);
    return;
  }
  // MutableRepeatedMessage at index 0 needs an element there, which fill_required has added.
  clear_path(*msg.GetReflection()->MutableRepeatedMessage(&msg, f, 0), path.substr(dot + 1));
}

TEST(charge_svr_proto, body_missing_a_required_field_fails_in_the_frame_reader) {
  const struct {
    const char* type;
    const char* missing;
  } cases[] = {
      {"charge_svr.charge_computer", "certificate_id"},
      {"charge_svr.all_charge_computer", "infos.certificate_id"},  // the list has none of its own
      {"charge_svr.computers_with_dbclose", "infos.certificate_id"},
      {"charge_svr.operator_data", "gid"},
      {"charge_svr.operator_data", "PersonTime"},
      {"charge_svr.game_runtime_data", "sGameName"},
      {"charge_svr.all_game_runtime_data", "infos.CliId"},
      {"charge_svr.shift_data", "starttime"},
      {"charge_svr.shift_data", "gid"},  // required after three optional fields
      {"charge_svr.charge_lock", "is_lock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " without " + c.missing);
    message_ptr_t msg = create_message(c.type);
    ASSERT_TRUE(msg);
    // The complete message is first shown to round-trip byte for byte, so the later failure can
    // only come from the one field that is cleared.
    fill_required(*msg);
    ASSERT_TRUE(msg->IsInitialized()) << msg->InitializationErrorString();
    message_ptr_t complete = decode_frame(encode_frame(*msg));
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->SerializeAsString(), msg->SerializeAsString());

    clear_path(*msg, c.missing);
    const network::frame_buffer_t frame = encode_frame(*msg);  // sending does not check
    // The reader must throw runtime_error with the type in its text. A decode that returns reaches
    // ADD_FAILURE, and an exception of any other type escapes the catch and fails the test.
    try {
      decode_frame(frame);
      ADD_FAILURE() << "parsed";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("parse message error [") + c.type + "]");
    }
  }
}

TEST(charge_svr_proto, unset_fields_stay_off_the_wire_and_read_their_defaults) {
  const struct {
    const char* type;
    const char* field;
    const char* reads;  // text, or the enum value's name
  } cases[] = {
      {"charge_svr.operator_data", "appKey", "847_63"},
      {"charge_svr.operator_data", "id", "1280"},
      {"charge_svr.operator_data", "sNetBarId", "Netbar01"},
      {"charge_svr.all_game_runtime_data", "appKey", "847_63"},
      {"charge_svr.all_game_runtime_data", "id", "1281"},
      {"charge_svr.all_game_runtime_data", "sNetBarId", ""},
      {"charge_svr.shift_data", "id", "1282"},
      {"charge_svr.less_money_records", "id", "1283"},
      {"charge_svr.theft_charges_records", "id", "1283"},
      {"charge_svr.db_connect_state", "state", "conneted"},
      {"charge_svr.all_game_runtime_data", "session_type", "console_session"},
      {"charge_svr.close_balance_computer", "session_type", "voice_session"},
      {"charge_svr.member_online", "session_type", "main_svr_session"},
      {"charge_svr.member_offline", "session_type", "main_svr_session"},
      {"charge_svr.recharge_money_record", "session_type", "lottery_session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "." + c.field);
    message_ptr_t sent = create_message(c.type);
    ASSERT_TRUE(sent);
    // Only required fields are set, so the field under test is never written. After decoding,
    // HasField must be false and the getter must give the declared default.
    fill_required(*sent);  // only what the receiver insists on
    message_ptr_t got = decode_frame(encode_frame(*sent));
    ASSERT_TRUE(got);
    const FieldDescriptor* f = got->GetDescriptor()->FindFieldByName(c.field);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(got->GetReflection()->HasField(*got, f));
    // Enum defaults are compared by value name and all others through GetString, so each listed
    // field must be an enum or a string. The numeric-looking id defaults are therefore strings.
    const std::string reads = f->cpp_type() == FieldDescriptor::CPPTYPE_ENUM
                                  ? got->GetReflection()->GetEnum(*got, f)->name()
                                  : got->GetReflection()->GetString(*got, f);
    EXPECT_EQ(reads, c.reads);
  }

  // One host serves the data provider's report address of both files.
  EXPECT_EQ(charge_svr::url().report_fengqu_url(), console::url().report_fengqu_url());
  // Only a path fragment is checked, not the whole address.
  EXPECT_NE(charge_svr::url().notify_msg_url().find("/sends/sendsuccession?"), std::string::npos);
}

TEST(charge_svr_proto, routing_fields_stand_where_the_relay_reads_them) {
  // Five messages name one handler, one lists several; the other twelve are
  // not routed by a field of their own.
  const struct {
    const char* name;
    int number;
  } routed[] = {
      {"all_game_runtime_data", 10}, {"close_balance_computer", 3}, {"member_online", 10},
      {"member_offline", 3},         {"recharge_money_record", 10},
  };
  // The count of 18 covers the five routed messages, all_charge_computer and twelve others. A
  // message added to the file fails here until it is placed in or out of the routed table.
  const FileDescriptor& file = *charge_svr::all_charge_computer::descriptor()->file();
  ASSERT_EQ(file.message_type_count(), 18);
  for (int i = 0; i < file.message_type_count(); ++i) {
    const Descriptor* desc = file.message_type(i);
    SCOPED_TRACE(desc->full_name());
    const FieldDescriptor* one = desc->FindFieldByName("session_type");
    const FieldDescriptor* many = desc->FindFieldByName("session_types");
    // expected stays 0 for unlisted messages. Since 0 is never a valid protobuf field number, it
    // stands for "not routed by session_type".
    int expected = 0;
    for (const auto& r : routed)
      if (desc->name() == r.name) expected = r.number;
    if (expected != 0) {
      ASSERT_NE(one, nullptr);
      EXPECT_EQ(one->number(), expected);
      // A declared default lets the receiver read a target even when the sender left the field
      // unset, as the unset-fields test checks for these same messages.
      EXPECT_TRUE(one->has_default_value());
      EXPECT_EQ(one->enum_type(), remote_session_type_descriptor());
    } else {
      EXPECT_EQ(one, nullptr);
    }
    if (desc->name() == "all_charge_computer") {
      ASSERT_NE(many, nullptr);
      EXPECT_EQ(many->number(), 3);
      EXPECT_TRUE(many->is_repeated());
      // Unpacked matches the one-key-per-target serialization checked in the earlier test.
      EXPECT_FALSE(many->is_packed());
      EXPECT_EQ(many->enum_type(), remote_session_type_descriptor());
    } else {
      EXPECT_EQ(many, nullptr);
    }
  }
}

// The type a field holds: the scalar's name, or the full name of its message
// or enum type.
std::string type_of(const FieldDescriptor& f) {
  // Message and enum fields give their full dotted names, while scalars give the protobuf type
  // name such as bool, string or uint32.
  if (f.message_type() != nullptr) return f.message_type()->full_name();
  if (f.enum_type() != nullptr) return f.enum_type()->full_name();
  return f.type_name();
}

// The declared default as text; empty when there is none.
std::string default_of(const FieldDescriptor& f) {
  if (!f.has_default_value()) return "";
  switch (f.cpp_type()) {
    case FieldDescriptor::CPPTYPE_ENUM: return f.default_value_enum()->name();
    case FieldDescriptor::CPPTYPE_UINT32: return std::to_string(f.default_value_uint32());
    case FieldDescriptor::CPPTYPE_STRING: return f.default_value_string();
    // Only enum, uint32 and string defaults occur in the cases. Any other type yields a question
    // mark, so a new case with such a default fails visibly.
    default: return "?";
  }
}

TEST(charge_svr_proto, relay_build_additions_sit_at_their_numbers) {
  const struct {
    const char* message;
    const char* field;
    int number;
    FieldDescriptor::Label label;
    const char* type;
    // A field's index is its declaration order, so after pins where each addition sits. An
    // addition moved elsewhere in its message fails even when its number is unchanged.
    const char* after;     // the field declared right before it ("" when first)
    const char* fallback;  // the declared default ("" when none)
  } cases[] = {
      // fields added to existing messages
      {"core.netbar_info", "is_vip", 14, FieldDescriptor::LABEL_OPTIONAL, "bool", "login_svr", ""},
      {"client.client_info.commodity_info", "goods_type_info", 6, FieldDescriptor::LABEL_OPTIONAL,
       "client.client_info.commodity_info.goods_type", "price", ""},
      {"pubg.basic_config", "is_optimization", 9, FieldDescriptor::LABEL_OPTIONAL, "bool", "is_maintain", ""},
      {"tapir_http.pubg_state_ack", "is_optimization", 6, FieldDescriptor::LABEL_OPTIONAL, "bool", "end_time", ""},
      {"tapir_http.pubg_state_ack", "session_type", 10, FieldDescriptor::LABEL_OPTIONAL, "remote_session_type",
       "is_optimization", "http_session"},
      // the online-users pair
      {"tapir_http.pubg_online_users_req", "ip", 1, FieldDescriptor::LABEL_OPTIONAL, "string", "", ""},
      {"tapir_http.pubg_online_users_req", "session_type", 10, FieldDescriptor::LABEL_OPTIONAL,
       "remote_session_type", "ip", "pubg_session"},
      {"tapir_http.pubg_online_users_ack", "infos", 1, FieldDescriptor::LABEL_REPEATED,
       "tapir_http.pubg_online_users_ack.info", "", ""},
      {"tapir_http.pubg_online_users_ack", "session_type", 10, FieldDescriptor::LABEL_OPTIONAL,
       "remote_session_type", "ip", "http_session"},
      {"tapir_http.pubg_online_users_ack.info", "computer_name", 2, FieldDescriptor::LABEL_OPTIONAL, "string",
       "user_name", ""},
      // the shared-account messages
      {"core.http_shared_account_req", "use_type_info", 7, FieldDescriptor::LABEL_OPTIONAL,
       "core.http_shared_account_req.use_type", "user_duration_munites", ""},
      {"core.http_shared_account_ack", "url", 9, FieldDescriptor::LABEL_OPTIONAL, "string", "err_msg",
       "http://backend.netbar.local/ShareAccount/uploadAccountUsage?"},
      {"core.http_shared_account_ack", "retry_times", 10, FieldDescriptor::LABEL_OPTIONAL, "uint32", "url", "1"},
      {"activily.share_account", "infos", 7, FieldDescriptor::LABEL_REPEATED, "activily.share_account.info",
       "integral", ""},
      {"activily.share_account", "url", 20, FieldDescriptor::LABEL_OPTIONAL, "string", "infos",
       "http://backend.netbar.local/ShareAccount/list?"},
      {"activily.share_account", "session_type", 21, FieldDescriptor::LABEL_OPTIONAL, "remote_session_type", "url",
       "http_session"},
      {"activily.share_account", "retry_times", 22, FieldDescriptor::LABEL_OPTIONAL, "uint32", "session_type", "3"},
      {"activily.report_shared_account_user_ack", "info", 1, FieldDescriptor::LABEL_OPTIONAL,
       "core.http_shared_account_req", "", ""},
      {"tapir_http.share_account_status_ack.info", "status_info", 2, FieldDescriptor::LABEL_OPTIONAL,
       "tapir_http.share_account_status_ack.info.status", "account", ""},
      {"tapir_http.share_account_user_req", "use_type_info", 4, FieldDescriptor::LABEL_OPTIONAL,
       "core.http_shared_account_req.use_type", "account", ""},
      {"tapir_http.share_account_surplus_ack", "cnt", 1, FieldDescriptor::LABEL_OPTIONAL, "uint32", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.message) + "." + c.field);
    // Lookup is by full name in the generated pool, which holds nested types such as
    // commodity_info under their dotted paths.
    const Descriptor* desc = DescriptorPool::generated_pool()->FindMessageTypeByName(c.message);
    ASSERT_NE(desc, nullptr);
    const FieldDescriptor* f = desc->FindFieldByName(c.field);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->number(), c.number);
    EXPECT_EQ(f->label(), c.label);
    EXPECT_EQ(type_of(*f), c.type);
    // The first declared field has no predecessor and compares against the empty string.
    EXPECT_EQ(f->index() == 0 ? "" : desc->field(f->index() - 1)->name(), c.after);
    EXPECT_EQ(default_of(*f), c.fallback);
  }

  // The shared-account requests without fields travel as empty bodies.
  for (const char* type : {"tapir_http.share_account_status_req", "tapir_http.share_account_surplus_req"}) {
    SCOPED_TRACE(type);
    message_ptr_t msg = create_message(type);
    ASSERT_TRUE(msg);
    // Zero fields means the body is empty. The decoded message must still carry the requested type
    // rather than fail on an empty body.
    EXPECT_EQ(msg->GetDescriptor()->field_count(), 0);
    message_ptr_t decoded = decode_frame(frame_of(type, ""));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->GetDescriptor(), msg->GetDescriptor());
  }
}

}  // namespace
}  // namespace tapir::pb
