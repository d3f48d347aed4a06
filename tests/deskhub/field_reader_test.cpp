/*
 * read_field_by_name finds a protobuf field by its exact name and copies its current value into a
 * field_value_t, or its schema default when the field is unset, without changing the message. The
 * value's tag gives its kind: 1 for string and bytes, 2 for an enum, 3 for uint64, 4 for a string
 * list, 5 for an enum list and 6 for a uint64 list. Unknown names and other kinds, such as bool,
 * int64 and nested messages, raise std::runtime_error naming the full message type. as_uint32 and
 * as_uint32_list accept only their own kind.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "charge_svr.pb.h"
#include "client.pb.h"
#include "common.pb.h"
#include "console.pb.h"
#include "core.pb.h"
#include "deskhub/read_field_by_name.h"
#include "luck_draw.pb.h"
#include "tapir_http.pb.h"
#include "voice_cli.pb.h"

namespace {

using tapir::deskhub::field_value_t;
using tapir::deskhub::read_field_by_name;

// Returns the runtime_error's text, or "no exception" when the read succeeds; any other exception
// type still propagates out.
std::string error_of(const google::protobuf::Message& m, const std::string& name) {
  try {
    read_field_by_name(m, name);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no exception";
}

// An unset field reads as its schema default, here equal to voice_session with tag 2, and
// has_session_type stays false.
TEST(field_reader, unset_routing_field_reads_its_schema_default) {
  voice_cli::music_volume volume;
  field_value_t v = read_field_by_name(volume, "session_type");
  EXPECT_EQ(v.tag(), 2u);
  EXPECT_EQ(v.as_uint32(), static_cast<std::uint32_t>(voice_session));
  EXPECT_FALSE(volume.has_session_type()) << "reading must not set the field";
}

TEST(field_reader, singular_values_by_kind) {
  voice_cli::music_volume volume;
  volume.set_volume(55);
  volume.set_session_type(main_svr_session);
  core::imei_tip_msg tip;
  tip.set_time(12345678901234ULL);
  tip.set_ip("10.0.0.7");
  failed refusal;
  // The explicit length keeps the embedded zero byte. The bytes field comes back as a six-byte
  // string with tag 1, the same tag a string field gets.
  refusal.set_msg(std::string("no\0way", 6));
  console::evasion_setting_ack evasion;  // enum without default: first value

  EXPECT_EQ(read_field_by_name(volume, "volume").as_uint32(), 55u);
  EXPECT_EQ(read_field_by_name(volume, "session_type").as_uint32(), 8u);
  EXPECT_EQ(read_field_by_name(evasion, "opt").as_uint32(), 1u);

  field_value_t time = read_field_by_name(tip, "time");
  EXPECT_EQ(time.tag(), 3u);
  EXPECT_EQ(std::get<std::uint64_t>(time.value()), 12345678901234ULL);

  field_value_t ip = read_field_by_name(tip, "ip");
  EXPECT_EQ(ip.tag(), 1u);
  EXPECT_EQ(std::get<std::string>(ip.value()), "10.0.0.7");

  field_value_t bytes = read_field_by_name(refusal, "msg");
  EXPECT_EQ(bytes.tag(), 1u);
  EXPECT_EQ(std::get<std::string>(bytes.value()), std::string("no\0way", 6));
}

TEST(field_reader, repeated_values_by_kind) {
  charge_svr::all_charge_computer computers;
  EXPECT_EQ(read_field_by_name(computers, "session_types").tag(), 5u);
  // An empty repeated field still reads with its list tag and gives an empty list rather than an
  // error.
  EXPECT_TRUE(read_field_by_name(computers, "session_types").as_uint32_list().empty());
  computers.add_session_types(console_session);
  computers.add_session_types(recharge_session);
  EXPECT_EQ(read_field_by_name(computers, "session_types").as_uint32_list(),
            (std::vector<std::uint32_t>{1, 3}));

  activily::turntable_basic_info turntable;
  turntable.add_week_of_days(6);
  turntable.add_week_of_days(7);
  EXPECT_EQ(read_field_by_name(turntable, "week_of_days").as_uint32_list(),
            (std::vector<std::uint32_t>{6, 7}));

  tapir_http::spike_countdown_req spike;
  // 1 << 40 does not fit in 32 bits, so this shows that the uint64 list keeps the full width.
  spike.add_ids(1ULL << 40);
  field_value_t ids = read_field_by_name(spike, "ids");
  EXPECT_EQ(ids.tag(), 6u);
  EXPECT_EQ(std::get<std::vector<std::uint64_t>>(ids.value()),
            (std::vector<std::uint64_t>{1ULL << 40}));

  client::client_info info;
  info.add_desktop_imgs("a.png");
  info.add_desktop_imgs("b.png");
  field_value_t imgs = read_field_by_name(info, "desktop_imgs");
  EXPECT_EQ(imgs.tag(), 4u);
  EXPECT_EQ(std::get<std::vector<std::string>>(imgs.value()),
            (std::vector<std::string>{"a.png", "b.png"}));
}

TEST(field_reader, unknown_names_and_unsupported_kinds_are_refused_with_the_type) {
  voice_cli::music_volume volume;
  charge_svr::all_charge_computer computers;
  core::abnormal_log abnormal;
  const struct {
    const google::protobuf::Message& message;
    const char* name;
    const char* error;
  } cases[] = {
      {volume, "session_types", "message[voice_cli.music_volume] not found this field name[session_types]"},
      // Names are exact and case-sensitive.
      {volume, "Session_Type", "message[voice_cli.music_volume] not found this field name[Session_Type]"},
      {computers, "is_by_ip", "message[charge_svr.all_charge_computer] doesn't support this type[bool]"},
      {computers, "infos", "message[charge_svr.all_charge_computer] doesn't support this type[message]"},
      {abnormal, "time", "message[core.abnormal_log] doesn't support this type[int64]"},
  };
  // Each error names the message's full type and then either the missing name or the field's kind.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.message, c.name), c.error) << c.name;
}

// Only an enum value converts with as_uint32, and only an enum list converts with as_uint32_list.
// A string, a uint64 and a default-constructed value refuse both; as_uint32 refuses with the text
// "bad cast".
TEST(field_reader, getters_never_convert_between_kinds) {
  core::imei_tip_msg tip;
  charge_svr::all_charge_computer computers;
  struct case_t {
    field_value_t value;
    bool uint32_ok;
    bool list_ok;
  } cases[] = {
      {read_field_by_name(tip, "ip"), false, false},                  // string
      {read_field_by_name(tip, "time"), false, false},                // uint64
      {read_field_by_name(tip, "session_type"), true, false},         // enum
      {read_field_by_name(computers, "session_types"), false, true},  // enum list
      {field_value_t(), false, false},                                // nothing
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.value.tag());
    if (c.uint32_ok) {
      EXPECT_NO_THROW(c.value.as_uint32());
    } else {
      try {
        c.value.as_uint32();
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "bad cast");
      }
    }
    if (c.list_ok) {
      EXPECT_NO_THROW(c.value.as_uint32_list());
    } else {
      EXPECT_THROW(c.value.as_uint32_list(), std::runtime_error);
    }
  }
}

// Reading a set repeated field and an unset scalar leaves the serialized bytes identical and does
// not mark the scalar as present.
TEST(field_reader, leaves_the_message_unchanged) {
  charge_svr::all_charge_computer computers;
  computers.add_session_types(recharge_session);
  const std::string before = computers.SerializeAsString();
  read_field_by_name(computers, "session_types");
  read_field_by_name(computers, "recharge_id");
  EXPECT_EQ(computers.SerializeAsString(), before);
  EXPECT_FALSE(computers.has_recharge_id());
}

}  // namespace
