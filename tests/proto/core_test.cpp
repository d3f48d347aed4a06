// core.proto: what peers rely on beyond "the type exists": the web back-end
// and routing defaults, the required fields that make a body unparsable,
// and bodies from newer peers surviving a parse and re-serialisation.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "protobuf/core.pb.h"
#include "protobuf/voice_cli.pb.h"
#include "tests/proto/proto_test_util.h"

namespace {

using namespace proto_test;

// Hand-made wire bytes, so the tests do not trust the classes they test.
std::string varint(uint64_t v) {
  // Encodes v as a base-128 varint: seven bits per byte, lowest first, with 0x80 set on every byte
  // except the last. For example, 300 gives 0xac 0x02, and 0 gives the single byte 0x00.
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}
// Builds a varint field: the key number<<3 with wire type 0, then the value. For example,
// vfield(14, 1) is 0x70 0x01.
std::string vfield(int number, uint64_t v) {
  return varint(static_cast<uint64_t>(number) << 3) + varint(v);
}
// Builds a length-delimited field: the key number<<3|2, the byte count as a varint, then the
// bytes. For example, lfield(1, "bar") is 0x0a 0x03 followed by "bar".
std::string lfield(int number, const std::string& bytes) {
  return varint((static_cast<uint64_t>(number) << 3) | 2) + varint(bytes.size()) + bytes;
}

// Visits d first, then its nested types depth-first. The file-wide counts below therefore include
// nested messages.
void for_each_type(const Descriptor* d, const std::function<void(const Descriptor*)>& fn) {
  fn(d);
  for (int i = 0; i < d->nested_type_count(); ++i) for_each_type(d->nested_type(i), fn);
}

// Runs fn on every message type declared in core.proto, top-level and nested, in declaration
// order.
void for_each_core_type(const std::function<void(const Descriptor*)>& fn) {
  const auto* file = core::netbar_info::descriptor()->file();
  for (int i = 0; i < file->message_type_count(); ++i) for_each_type(file->message_type(i), fn);
}

TEST(core_proto, file_header) {
  const auto* file = core::netbar_info::descriptor()->file();
  EXPECT_EQ(file->name(), "core.proto");
  EXPECT_EQ(file->package(), "core");
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(), "common.proto");
  // rewards_type is the file's only top-level enum and its last declaration
  ASSERT_EQ(file->enum_type_count(), 1);
  EXPECT_EQ(file->enum_type(0)->full_name(), "core.rewards_type");
  // The field is unset, so it reads its default, integral.
  EXPECT_EQ(core::sign_config_sum_day_type().rewards_type_info(), core::integral);
}

// One row per type: the declared url and retry_times defaults that a receiver reads when the
// sender left them out.
struct web_default_case {
  const char* type;
  const char* url;
  uint32_t retry_times;
};

TEST(core_proto, web_backend_defaults_read_as_declared_and_are_not_written) {
  const web_default_case cases[] = {
      {"core.netbar_info", "http://backend.netbar.local/netbar/login?", 3},
      {"core.announcement", "http://backend.netbar.local/netbar/notice?", 3},
      {"core.hot_games", "http://backend.netbar.local/HotGame/list?", 3},
      {"core.integral_rewards", "http://backend.netbar.local/integralExchange/index?", 3},
      {"core.commoditys", "http://backend.netbar.local/Goods/index?", 3},
      {"core.http_shielding_words", "http://static.netbar.local/tapir/client/sensitivewords.txt?", 3},
      {"core.http_user_sign_in_ack", "http://backend.netbar.local/log/userSignin?", 3},
      {"core.http_report_lol_rank_rewards_info_ack", "http://backend.netbar.local/log/uploadRanking?", 3},
      {"core.http_report_lottery_rewards_info_ack", "http://backend.netbar.local/log/uploadLuckyraw?", 3},
      {"core.http_report_spike_success_rewards_ack",
       "http://backend.netbar.local/secondkill/uploadSecondkill?", 3},
      {"core.http_report_integral_rewards_ack",
       "http://backend.netbar.local/IntegralExchange/doExchange?", 3},
      {"core.http_vod_buckle_points_ack", "http://backend.netbar.local/onlinevod/onlinevod?", 1},
      {"core.http_shared_account_ack",
       "http://backend.netbar.local/ShareAccount/uploadAccountUsage?", 1},
      {"core.http_report_winning_ack", "http://backend.netbar.local/log/uploadWinningLog?", 3},
  };
  // For each type, the defaults must reappear after parsing an empty body, stay absent, and add no
  // bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto msg = new_message(c.type);
    ASSERT_TRUE(msg);
    const Descriptor* d = msg->GetDescriptor();
    const Reflection* r = msg->GetReflection();
    const FieldDescriptor* url = d->FindFieldByName("url");
    const FieldDescriptor* retry = d->FindFieldByName("retry_times");
    ASSERT_TRUE(url && retry);
    // a reused object: parsing clears it first, so earlier values must not stick
    r->SetString(msg.get(), url, "http://elsewhere/");
    r->SetUInt32(msg.get(), retry, 9);
    // parsed from an empty body, as a receiver sees a sender that left them unset
    ASSERT_TRUE(msg->ParseFromString(""));
    EXPECT_EQ(r->GetString(*msg, url), c.url);
    EXPECT_EQ(r->GetUInt32(*msg, retry), c.retry_times);
    // A default counts as absent, so it is never written, and the empty serialisation confirms it.
    EXPECT_FALSE(r->HasField(*msg, url));
    EXPECT_FALSE(r->HasField(*msg, retry));
    EXPECT_EQ(msg->SerializeAsString(), "");
  }
  // typed access agrees with reflection
  EXPECT_EQ(core::http_vod_buckle_points_ack().retry_times(), 1u);

  // over the whole file: every url default is a back-end query start, but the
  // word list on the static-file server; every retry_times is 3 but two
  const std::set<std::string> retry_once = {"core.http_vod_buckle_points_ack", "core.http_shared_account_ack"};
  int urls = 0;
  for_each_core_type([&](const Descriptor* d) {
    const FieldDescriptor* url = d->FindFieldByName("url");
    // Types without a url field, or whose url has no declared default, are neither counted nor
    // checked.
    if (url == nullptr || !url->has_default_value()) return;
    SCOPED_TRACE(d->full_name());
    ++urls;
    const std::string value = url->default_value_string();
    // Only the sensitive-word list lives on the static host. Every other default must start with
    // the back-end host.
    const std::string host = d->full_name() == "core.http_shielding_words" ? "http://static.netbar.local/"
                                                                           : "http://backend.netbar.local/";
    // rfind with start position 0 can only match at the beginning, so this is a starts-with test.
    EXPECT_EQ(value.rfind(host, 0), 0u) << value;
    EXPECT_EQ(value.back(), '?') << value;
    const FieldDescriptor* retry = d->FindFieldByName("retry_times");
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->default_value_uint32(), retry_once.count(d->full_name()) ? 1u : 3u);
  });
  // Any type gaining or losing a url default changes this count.
  EXPECT_EQ(urls, 26);  // 25, and the shared-account answer
}

// Each listed type must read its routing default from an empty object without the field being
// present.
TEST(core_proto, routing_defaults_name_the_handling_service) {
  // std::map iterates in name order, and SCOPED_TRACE names the type in any failure.
  const std::map<std::string, remote_session_type> cases = {
      {"core.push_official_announcement", console_session},
      {"core.im_broadcast", client_session},
      {"core.abnormal_log", http_session},
      {"core.rewards_msg", main_svr_session},
      {"core.online_points", self_session},
      {"core.hot_games", client_session},
      {"core.integral_rewards", http_session},
      {"core.commoditys", http_session},
      {"core.official_games", self_session},
      {"core.imei_tip_msg", console_session},
  };
  for (const auto& [type, expected] : cases) {
    SCOPED_TRACE(type);
    auto msg = new_message(type);
    ASSERT_TRUE(msg);
    const FieldDescriptor* f = msg->GetDescriptor()->FindFieldByName("session_type");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(msg->GetReflection()->GetEnumValue(*msg, f), expected);
    EXPECT_FALSE(msg->GetReflection()->HasField(*msg, f));
  }
  // the routed types the relay reads by name, counted over the whole file
  int routed = 0;
  for_each_core_type([&](const Descriptor* d) {
    // Counts every type in the file, nested ones included, that has a session_type field. Each one
    // must declare a default from the shared remote_session_type enum.
    if (const FieldDescriptor* f = d->FindFieldByName("session_type")) {
      ++routed;
      EXPECT_TRUE(f->has_default_value()) << d->full_name();
      EXPECT_EQ(f->enum_type()->full_name(), "remote_session_type") << d->full_name();
    }
  });
  // Any routed type added to or removed from the file changes this count.
  EXPECT_EQ(routed, 13);
}

// Sets every required field of a message to a plain value; false values and
// empty-looking numbers still count as present.
void fill_required(Message* msg) {
  // Only the types found among core's required fields are handled. Any other type triggers FAIL,
  // which ends this helper, not the calling test.
  const Descriptor* d = msg->GetDescriptor();
  const Reflection* r = msg->GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (!f->is_required()) continue;
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING: r->SetString(msg, f, ""); break;
      case FieldDescriptor::CPPTYPE_UINT64: r->SetUInt64(msg, f, 0); break;
      case FieldDescriptor::CPPTYPE_UINT32: r->SetUInt32(msg, f, 0); break;
      case FieldDescriptor::CPPTYPE_BOOL: r->SetBool(msg, f, false); break;
      // An enum gets its first declared number, so the parser accepts it and the field counts as
      // set.
      case FieldDescriptor::CPPTYPE_ENUM: r->SetEnumValue(msg, f, f->enum_type()->value(0)->number()); break;
      default: FAIL() << "unexpected required field type " << f->full_name();
    }
  }
}

// For each type, the required-field names must match the table. Then an empty body, a complete
// body and each body missing one required field are parsed.
TEST(core_proto, body_without_a_required_field_fails_to_parse) {
  // the runtime logs every refused body; expected here
  google::protobuf::LogSilencer quiet;
  // Every message type of the file with required fields; all others must
  // accept an empty body.
  const std::map<std::string, std::set<std::string>> required = {
      {"core.netbar_login", {"name", "password"}},
      {"core.im_broadcast", {"client_id"}},
      {"core.center_user_map.info", {"center_user_id"}},
      {"core.online_points", {"enable"}},
      {"core.http_report_lol_rewards_info", {"ip", "activily_id", "center_user_id"}},
      {"core.http_report_lol_rewards_info_ack", {"center_user_id"}},
      {"core.http_report_lol_rank_rewards_info.info", {"ip", "activily_id", "center_user_id", "order"}},
      {"core.http_report_lottery_rewards_info", {"ip", "activily_id", "center_user_id"}},
      {"core.http_report_winning_info", {"ip", "activily_id", "center_user_id", "winning_type"}},
  };
  // Counts every type visited so the total can be checked after the walk.
  int seen = 0;
  for_each_core_type([&](const Descriptor* d) {
    SCOPED_TRACE(d->full_name());
    ++seen;
    // Collects the names of the type's required fields in name order, to compare against the table
    // entry or against an empty set.
    std::set<std::string> names;
    for (int i = 0; i < d->field_count(); ++i)
      if (d->field(i)->is_required()) names.insert(d->field(i)->name());
    auto it = required.find(d->full_name());
    EXPECT_EQ(names, it == required.end() ? std::set<std::string>{} : it->second);

    auto msg = new_message(d->full_name());
    ASSERT_TRUE(msg);
    // An empty body parses exactly when nothing is required.
    EXPECT_EQ(msg->ParseFromString(""), names.empty());
    if (names.empty()) return;

    fill_required(msg.get());
    // Partial serialisation writes the body without checking required fields. The same call is
    // used for the bodies that lack one.
    const std::string complete = msg->SerializePartialAsString();
    auto back = new_message(d->full_name());
    EXPECT_TRUE(back->ParseFromString(complete));
    // Each required field is dropped on its own from a full copy. Every such body must be refused,
    // so no required field is left unchecked.
    for (const auto& name : names) {
      auto partial = new_message(d->full_name());
      partial->CopyFrom(*msg);
      partial->GetReflection()->ClearField(partial.get(), d->FindFieldByName(name));
      EXPECT_FALSE(back->ParseFromString(partial->SerializePartialAsString())) << "without " << name;
    }
  });
  // 82 is the number of message types found by the walk.
  EXPECT_EQ(seen, 82);  // every message type of the file, nested ones included
}

TEST(core_proto, one_incomplete_entry_fails_the_whole_list) {
  // the runtime logs every refused body; expected here
  google::protobuf::LogSilencer quiet;
  // The second entry has a lol user id but no center_user_id, which is required. One bad entry
  // makes the whole map unparsable.
  core::center_user_map map;
  map.add_infos()->set_center_user_id("u1");
  map.add_infos()->add_lol_user_ids("no owner");
  core::center_user_map parsed;
  EXPECT_FALSE(parsed.ParseFromString(map.SerializePartialAsString()));
  // Once the entry has its id, the body parses, and the entry's other data comes through.
  map.mutable_infos(1)->set_center_user_id("u2");
  EXPECT_TRUE(parsed.ParseFromString(map.SerializeAsString()));
  EXPECT_EQ(parsed.infos(1).lol_user_ids(0), "no owner");

  // The rank entry sets three of its four required fields. order is missing until it is set below,
  // and only then does the list parse.
  core::http_report_lol_rank_rewards_info rank;
  auto* entry = rank.add_infos();
  entry->set_ip("10.0.0.2");
  entry->set_activily_id(7);
  entry->set_center_user_id("u1");
  core::http_report_lol_rank_rewards_info parsed_rank;
  EXPECT_FALSE(parsed_rank.ParseFromString(rank.SerializePartialAsString()));
  entry->set_order(1);
  EXPECT_TRUE(parsed_rank.ParseFromString(rank.SerializeAsString()));
}

TEST(core_proto, undeclared_winning_type_fails_although_present) {
  // the runtime logs every refused body; expected here
  google::protobuf::LogSilencer quiet;
  // The fixed part sets ip (1), activily_id = 9 (2) and center_user_id (3). Only the required
  // winning_type, field 5, varies below.
  const std::string base = lfield(1, "10.0.0.2") + vfield(2, 9) + lfield(3, "u1");
  core::http_report_winning_info info;
  EXPECT_TRUE(info.ParseFromString(base + vfield(5, core::http_report_winning_info::turn_table)));
  EXPECT_FALSE(info.ParseFromString(base));
  // The parser keeps the undeclared 5 as an unknown field, so the required field counts as missing
  // and the body is refused.
  EXPECT_FALSE(info.ParseFromString(base + vfield(5, 5)));
  // 0 is refused the same way.
  EXPECT_FALSE(info.ParseFromString(base + vfield(5, 0)));
}

TEST(core_proto, unknown_fields_survive_reserialisation) {
  struct unknown_case {
    const char* type;
    // Serialisation writes known fields by number and then the unknown ones. Only bodies built in
    // that order can come back byte for byte.
    std::string body;  // known fields first, in number order, then the unknown ones
  };
  const unknown_case cases[] = {
      // numbers in a declared gap (14 is is_vip, known)
      {"core.netbar_info", lfield(2, "bar") + vfield(14, 1) + vfield(15, 77) + lfield(19, "later")},
      // routing values the enum does not declare
      {"core.imei_tip_msg", lfield(1, "10.0.0.9") + vfield(10, 22)},
      {"core.commoditys", vfield(4, 1) + vfield(22, 0)},
      // other enums: undeclared numbers stay unset but are kept
      {"core.sign_config.sum_day_type", vfield(1, 7) + vfield(2, 3)},
      {"core.official_games.info", vfield(1, 1) + vfield(2, 4)},
      {"core.http_shared_account_req", lfield(1, "PC01") + vfield(4, 2) + vfield(7, 3)},
      {"core.increment_commoditys", vfield(1, 9)},
      // identity fields the flash-sale request does not have
      {"core.http_report_spike_success_rewards_req",
       vfield(1, 5) + lfield(10, "name") + lfield(11, "card") + lfield(12, "id")},
      // a wire type that does not match the declared one
      {"core.http_report_online_rewards_req", lfield(1, "u1") + vfield(9, 1234)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto msg = new_message(c.type);
    ASSERT_TRUE(msg);
    // Each body must parse and keep at least one unknown field. Re-serialising must give back
    // exactly the same bytes.
    ASSERT_TRUE(msg->ParseFromString(c.body));
    EXPECT_GT(msg->GetReflection()->GetUnknownFields(*msg).field_count(), 0);
    EXPECT_EQ(msg->SerializeAsString(), c.body);
  }

  core::imei_tip_msg tip;
  // 22 is not a declared routing value, so it is stored as unknown. The field reads its default,
  // console_session, while ip parses normally.
  ASSERT_TRUE(tip.ParseFromString(lfield(1, "10.0.0.9") + vfield(10, 22)));
  EXPECT_FALSE(tip.has_session_type());
  EXPECT_EQ(tip.session_type(), console_session);
  EXPECT_EQ(tip.ip(), "10.0.0.9");

  core::http_shared_account_req share;
  // Field 4 gets 2, but account_type declares only steam (1). The field stays unset and reads
  // steam.
  ASSERT_TRUE(share.ParseFromString(vfield(4, 2) + vfield(7, 3)));
  EXPECT_EQ(share.account_type_info(), core::http_shared_account_req::steam);
  EXPECT_EQ(share.use_type_info(), core::http_shared_account_req::use);
  EXPECT_FALSE(share.has_account_type_info());
}

TEST(core_proto, repeated_numbers_read_packed_and_write_unpacked) {
  // Three varints in one payload. 300 takes two bytes, so the payload is four bytes long.
  const std::string packed = varint(1) + varint(2) + varint(300);
  const std::string unpacked = vfield(2, 1) + vfield(2, 2) + vfield(2, 300);

  core::push_official_announcement_info info;
  // Both lists accept the packed form under field 2. They write each element under its own key, as
  // the three-key unpacked form shows.
  ASSERT_TRUE(info.ParseFromString(lfield(2, packed)));
  ASSERT_EQ(info.times_size(), 3);
  EXPECT_EQ(info.times(2), 300);
  EXPECT_EQ(info.SerializeAsString(), unpacked);

  core::commoditys_time_range range;
  ASSERT_TRUE(range.ParseFromString(lfield(2, packed)));
  EXPECT_EQ(range.week_of_days_size(), 3);
  EXPECT_EQ(range.SerializeAsString(), unpacked);
}

TEST(core_proto, url_is_written_under_its_own_number) {
  struct key_case {
    const char* type;
    std::string key;  // the key that a body holding only a set url starts with
  };
  // The expected key is url's number<<3|2. Field 1 gives 0x0a, 9 gives 0x4a and 10 gives 0x52.
  // Field 20 gives 162, which takes the two varint bytes 0xa2 0x01.
  const key_case cases[] = {
      {"core.http_report_winning_ack", "\x0a"},               // 1
      {"core.http_report_lol_rank_rewards_info_ack", "\x0a"},  // 1
      {"core.http_report_lottery_rewards_info_ack", "\x4a"},   // 9
      {"core.http_report_turntable_rewards_ack", "\x4a"},      // 9
      {"core.http_vod_buckle_points_ack", "\x4a"},             // 9
      {"core.http_shared_account_ack", "\x4a"},                // 9
      {"core.http_report_arena_rewards_info_ack", "\x52"},     // 10
      {"core.http_user_sign_in_ack", "\xa2\x01"},             // 20, a two-byte key
      {"core.commoditys", "\xa2\x01"},                        // 20
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto msg = new_message(c.type);
    ASSERT_TRUE(msg);
    msg->GetReflection()->SetString(msg.get(), msg->GetDescriptor()->FindFieldByName("url"), "u");
    // The key is followed by a length of 1 and the single character.
    EXPECT_EQ(msg->SerializeAsString(), c.key + "\x01u");
  }
}

TEST(core_proto, relay_additions_stand_in_their_places) {
  // netbar_info.is_vip: optional bool 14, between login_svr and url, no default
  const Descriptor* info = core::netbar_info::descriptor();
  const FieldDescriptor* vip = info->FindFieldByName("is_vip");
  ASSERT_NE(vip, nullptr);
  EXPECT_EQ(vip->number(), 14);
  EXPECT_EQ(vip->type(), FieldDescriptor::TYPE_BOOL);
  EXPECT_TRUE(vip->is_optional());
  EXPECT_FALSE(vip->has_default_value());
  ASSERT_GT(vip->index(), 0);
  EXPECT_EQ(info->field(vip->index() - 1)->name(), "login_svr");
  EXPECT_EQ(info->field(vip->index() + 1)->name(), "url");
  EXPECT_EQ(info->FindFieldByName("session_type"), nullptr);

  EXPECT_FALSE(core::netbar_info().is_vip());
  core::netbar_info got;
  ASSERT_TRUE(got.ParseFromString(vfield(14, 1)));
  // CopyFrom carries presence as well as the value, so the replayed copy still has is_vip set.
  core::netbar_info cached;  // the relay replays a copy of what it kept
  cached.CopyFrom(got);
  EXPECT_TRUE(cached.has_is_vip());
  EXPECT_TRUE(cached.is_vip());

  // the shared-account pair stands right after the on-demand points pair
  const FileDescriptor* file = info->file();
  std::vector<std::string> names;
  for (int i = 0; i < file->message_type_count(); ++i) names.push_back(file->message_type(i)->name());
  const auto at = std::find(names.begin(), names.end(), "http_vod_buckle_points_ack");
  // This needs the name found with at least three more names after it. Otherwise at + 4 would run
  // past the list. A missing name gives a distance of 0 and stops here.
  ASSERT_GE(std::distance(at, names.end()), 4);
  EXPECT_EQ(std::vector<std::string>(at, at + 4),
            (std::vector<std::string>{"http_vod_buckle_points_ack", "http_shared_account_req",
                                      "http_shared_account_ack", "http_report_winning_info"}));

  // its nested enums, whose first values are what unset fields read
  const auto* account = core::http_shared_account_req::account_type_descriptor();
  ASSERT_EQ(account->value_count(), 1);
  EXPECT_EQ(account->value(0)->name(), "steam");
  EXPECT_EQ(account->value(0)->number(), 1);
  const auto* use = core::http_shared_account_req::use_type_descriptor();
  ASSERT_EQ(use->value_count(), 2);
  EXPECT_EQ(use->value(0)->name(), "use");
  EXPECT_EQ(use->value(1)->name(), "unuse");
  EXPECT_EQ(use->value(1)->number(), 2);
  // the answer leaves 4 to 8 free
  for (int n = 4; n <= 8; ++n)
    EXPECT_EQ(core::http_shared_account_ack::descriptor()->FindFieldByNumber(n), nullptr) << n;
}

// Sets every singular field to a value other than its default; a message
// field is made present and left empty.
void fill_singular(Message* msg) {
  const Descriptor* d = msg->GetDescriptor();
  const Reflection* r = msg->GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    ASSERT_FALSE(f->is_repeated()) << f->full_name();
    const int n = f->number();
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING: r->SetString(msg, f, "v" + std::to_string(n)); break;
      case FieldDescriptor::CPPTYPE_UINT64: r->SetUInt64(msg, f, 1000u + n); break;
      case FieldDescriptor::CPPTYPE_UINT32: r->SetUInt32(msg, f, 100u + n); break;
      case FieldDescriptor::CPPTYPE_INT64: r->SetInt64(msg, f, -1000 - n); break;
      case FieldDescriptor::CPPTYPE_BOOL: r->SetBool(msg, f, true); break;
      case FieldDescriptor::CPPTYPE_ENUM:
        // An enum takes its last declared value. In a one-value enum, that is also its first.
        r->SetEnumValue(msg, f, f->enum_type()->value(f->enum_type()->value_count() - 1)->number());
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE: r->MutableMessage(msg, f); break;  // present, empty
      default: FAIL() << "unexpected field type " << f->full_name();
    }
  }
}

// Each pair must agree field by field, by index, in number, wire type, label, enum and message
// type. Names are compared only where same_names is set.
TEST(core_proto, twin_types_share_one_wire_shape) {
  struct twin_case {
    const Descriptor* a;
    const Descriptor* b;
    bool same_names;
  };
  const twin_case cases[] = {
      {core::sign_config_sum_day_type::descriptor(),
       core::sign_config_continue_type_single_day_mode_type::descriptor(), true},
      {core::commoditys_full_gifts::descriptor(), core::commoditys_buy_gifts::descriptor(), false},
      {core::http_report_recharge_rewards_ack::descriptor(), core::http_report_online_rewards_ack::descriptor(),
       true},
      {core::http_report_arena_rewards_info::descriptor(), core::http_report_pubg_rewards_info::descriptor(),
       true},
      // the on-demand charge carries the song record of the voice client
      {core::http_vod_buckle_points_req::descriptor(), voice_cli::music_info::descriptor(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a->full_name() + " / " + c.b->full_name());
    ASSERT_EQ(c.a->field_count(), c.b->field_count());
    for (int i = 0; i < c.a->field_count(); ++i) {
      const FieldDescriptor* fa = c.a->field(i);
      const FieldDescriptor* fb = c.b->field(i);
      EXPECT_EQ(fa->number(), fb->number()) << fa->name();
      EXPECT_EQ(fa->type(), fb->type()) << fa->name();
      EXPECT_EQ(fa->label(), fb->label()) << fa->name();
      EXPECT_EQ(fa->enum_type(), fb->enum_type()) << fa->name();
      EXPECT_EQ(fa->message_type(), fb->message_type()) << fa->name();
      if (c.same_names) {
        EXPECT_EQ(fa->name(), fb->name());
      }
    }
    // and a full body of either parses as the other with nothing left over
    for (const auto& [from, to] : {std::pair{c.a, c.b}, std::pair{c.b, c.a}}) {
      auto src = new_message(from->full_name());
      auto dst = new_message(to->full_name());
      ASSERT_TRUE(src && dst);
      fill_singular(src.get());
      const std::string body = src->SerializeAsString();
      ASSERT_TRUE(dst->ParseFromString(body));
      EXPECT_EQ(dst->GetReflection()->GetUnknownFields(*dst).field_count(), 0);
      EXPECT_EQ(dst->SerializeAsString(), body);
    }
  }
}

TEST(core_proto, list_entry_without_fields_is_still_written) {
  // An empty list writes nothing.
  EXPECT_EQ(core::http_report_clients_info().SerializeAsString(), "");
  core::http_report_clients_info clients;
  clients.add_infos();
  const std::string body = clients.SerializeAsString();
  // One entry with no fields is still written: key 0x0a (field 1, length-delimited) and length 0.
  // The receiver therefore sees one entry with every field unset.
  EXPECT_EQ(body, std::string("\x0a\x00", 2));
  core::http_report_clients_info back;
  ASSERT_TRUE(back.ParseFromString(body));
  ASSERT_EQ(back.infos_size(), 1);
  EXPECT_FALSE(back.infos(0).has_mac());
}

}  // namespace
