// Terminal, voice and big-screen schema: what arena builds or keeps and what
// deskhub routes, caches and replays.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/message_differencer.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protobuf/big_screen.pb.h"
#include "protobuf/client.pb.h"
#include "protobuf/voice_cli.pb.h"
#include "tests/proto/proto_test_util.h"

namespace {

using namespace proto_test;

// Returns the last n characters of s, or an empty string when s is shorter than n. A too-short
// value then fails the comparison instead of throwing from substr. For example, tail("abc", 5) is
// "".
std::string tail(const std::string& s, std::size_t n) {
  return s.size() >= n ? s.substr(s.size() - n) : std::string();
}

// Sets every field of the login message, including a non-ASCII nick name, and expects the value
// that reparsed returns to equal the input field by field.
TEST(client_proto, center_login_survives_round_trip) {
  client::center_user_login in;
  in.set_center_user_id("10086");
  in.set_center_user_token("t0k3n");
  in.set_points(320);
  in.set_lol_user_id("lol-1");
  in.set_computer_num("B07");
  in.set_ip("10.0.0.7");
  in.set_card_id("4401");
  in.set_nick_name(u8"网管");
  in.set_sndaid("s-9");
  // Stops here if the helper finds a field left unset, so the equality check below covers the
  // whole message.
  ASSERT_TRUE(every_field_set(in));
  const auto out = reparsed(in);
  // On a mismatch, the single-line dump shows what came back.
  EXPECT_TRUE(MessageDifferencer::Equals(in, out)) << out.ShortDebugString();
}

// Sets only cmd and voice_json, as arena does, then checks the raw bytes and the defaults that the
// receiver reads for the fields left out.
TEST(client_proto, voice_command_as_arena_sends_it) {
  voice_cli::voice_cmd in;
  in.set_cmd(voice_cli::voice_cmd::common);
  in.set_voice_json(u8"{ \"hosts\":[0], \"contents\":[\"A012\",\"号机\"],\"pre_voice\":\"天下有情\",\"times\":[]}");
  // Only set fields are written, so the body starts with cmd's key.
  const std::string body = in.SerializeAsString();
  // only fields 1 and 2 go on the wire: tag 0x08, then the text under 0x12
  ASSERT_GE(body.size(), 3u);
  // The key 0x08 is field 1 with the varint wire type (1<<3|0). body[1] is cmd's value, which fits
  // in one varint byte here. That places field 2's key, 0x12 (2<<3|2, length-delimited), at
  // body[2].
  EXPECT_EQ(body[0], '\x08');
  EXPECT_EQ(body[2], '\x12');

  const auto out = reparsed(in);
  EXPECT_TRUE(MessageDifferencer::Equals(in, out));
  // session_type was never set, so it is absent after the round trip and reads its declared
  // default, voice_session. broadcast_type likewise reads call_netadmin.
  EXPECT_FALSE(out.has_session_type());
  EXPECT_EQ(out.session_type(), voice_session);
  EXPECT_EQ(out.broadcast_type(), voice_cli::voice_cmd::call_netadmin);

  // a fully set command keeps everything too
  in.set_session_type(voice_session);
  // With the two routing fields set as well, every field is present. The second round trip then
  // checks the fully populated form.
  in.set_broadcast_type(voice_cli::voice_cmd::goods);
  ASSERT_TRUE(every_field_set(in));
  EXPECT_TRUE(MessageDifferencer::Equals(in, reparsed(in)));
}

// Builds ten rank entries. The first three are real players and the other seven are placeholders
// carrying only a type and a name.
TEST(client_proto, arena_rank_of_ten_survives_round_trip) {
  big_screen::arena_rank in;
  for (int i = 0; i < 10; ++i) {
    auto* e = in.add_infos();
    e->set_type(big_screen::rank_config::info::arena_winning);
    if (i < 3) {
      e->set_name("player" + std::to_string(i));
      e->set_img_id(1);
      // Counts run 10, 9 and 8 for i = 0, 1 and 2.
      e->set_count(10 - i);
      // Only entry 0 is online. Entries 1 and 2 get an explicit false, which the presence check
      // below relies on.
      e->set_is_online(i == 0);
    } else {
      e->set_name(u8"虚席以待");
    }
  }
  const auto out = reparsed(in);
  ASSERT_EQ(out.infos_size(), 10);
  EXPECT_TRUE(MessageDifferencer::Equals(in, out)) << out.ShortDebugString();
  // is_online false was set explicitly and must stay present
  EXPECT_TRUE(out.infos(1).has_is_online());
  // Entry 9 is a placeholder, and its count was never set, so it stays absent.
  EXPECT_FALSE(out.infos(9).has_count());
}

// For each type, an empty body must leave session_type unset and read back the routing default
// listed beside the type.
TEST(client_proto, routing_defaults_name_the_handling_service) {
  const std::vector<std::pair<std::shared_ptr<Message>, remote_session_type>> cases = {
    {std::make_shared<client::client_config>(), client_session},
    {std::make_shared<client::announcement>(), client_session},
    {std::make_shared<client::weather>(), client_session},
    {std::make_shared<client::spike_flash_start>(), client_session},
    {std::make_shared<client::spike_flash_stop>(), client_session},
    {std::make_shared<client::pc_heartbeat>(), main_svr_session},
    {std::make_shared<client::pc_info>(), main_svr_session},
    {std::make_shared<client::pc_info_map>(), recharge_session},
    {std::make_shared<voice_cli::voice_cmd>(), voice_session},
    {std::make_shared<voice_cli::play_music>(), voice_session},
    {std::make_shared<voice_cli::random_radio>(), voice_session},
    {std::make_shared<voice_cli::music_volume>(), voice_session},
    {std::make_shared<voice_cli::music_state>(), console_session},
    {std::make_shared<big_screen::rank_config>(), self_session},
    {std::make_shared<big_screen::user_online_rank>(), self_session},
  };
  // SCOPED_TRACE tags any failure in this iteration with the message type name.
  for (const auto& [msg, expected] : cases) {
    SCOPED_TRACE(msg->GetTypeName());
    // an unset routing field costs nothing on the wire
    std::unique_ptr<Message> got(msg->New());
    // An empty body parses only when the type has no required field. The assert therefore also
    // checks that each listed type has none.
    ASSERT_TRUE(got->ParseFromString(std::string()));
    // The field is found by name, so one loop serves unrelated generated types. A type without the
    // field stops this iteration at the assert below.
    const FieldDescriptor* f = got->GetDescriptor()->FindFieldByName("session_type");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(got->GetReflection()->HasField(*got, f));
    // GetEnumValue returns the declared default's number when the field is absent.
    EXPECT_EQ(got->GetReflection()->GetEnumValue(*got, f), expected);
  }
  // the messages deskhub hands to the main server carry no routing field
  EXPECT_EQ(client::notify_order_info::descriptor()->FindFieldByName("session_type"), nullptr);
  EXPECT_EQ(client::notify_user_points::descriptor()->FindFieldByName("session_type"), nullptr);
}

// Clear returns every field to its declared default. That includes retry_times, which was set to
// 0, and drops the added list entry.
TEST(client_proto, web_back_end_defaults_come_back_after_clear) {
  client::client_config cfg;
  cfg.set_url("x");
  cfg.set_retry_times(0);
  cfg.set_session_type(self_session);
  cfg.add_infos();
  cfg.Clear();
  EXPECT_EQ(cfg.infos_size(), 0);
  EXPECT_EQ(cfg.session_type(), client_session);
  EXPECT_EQ(cfg.retry_times(), 3u);
  // 23 is the length of "/Desktop/DeskTopConfig?". Only the path and query start are checked, not
  // the host.
  EXPECT_EQ(tail(cfg.url(), 23), "/Desktop/DeskTopConfig?");

  const client::announcement ann;
  const client::weather wea;
  EXPECT_EQ(ann.retry_times(), 1u);
  EXPECT_EQ(wea.retry_times(), 3u);
  // 15 and 19 are the lengths of the two expected suffixes.
  EXPECT_EQ(tail(ann.url(), 15), "/netbar/notice?");
  EXPECT_EQ(tail(wea.url(), 19), "/weather/forecastv?");
  // the notice shares the desktop configuration's host; the forecast has its own
  EXPECT_EQ(ann.url().substr(0, ann.url().size() - 15), cfg.url().substr(0, cfg.url().size() - 23));
  EXPECT_NE(wea.url().substr(0, wea.url().size() - 19), ann.url().substr(0, ann.url().size() - 15));

  // Two default-constructed web_url messages give equal defaults for these two fields.
  EXPECT_EQ(client::web_url().chat_room(), client::web_url().call_service());
}

TEST(client_proto, enum_defaults_read_as_declared) {
  // a declared default that is not the first value
  EXPECT_EQ(voice_cli::server_conn_status().voice_svr_state(), voice_cli::server_conn_status::disconnect);
  // Each line reads a field of a default-constructed message, so the value seen is the field's
  // declared default.
  EXPECT_EQ(voice_cli::voice_cmd().cmd(), voice_cli::voice_cmd::timning);
  EXPECT_EQ(voice_cli::music_state().play_state(), voice_cli::music_state::play);
  EXPECT_EQ(client::client_info().startup(), client::client_info::standard);
  EXPECT_EQ(client::client_info::commodity_info().goods_type_info(), client::client_info::commodity_info::normal);
  EXPECT_EQ(big_screen::arena_rank::info().type(), big_screen::rank_config::info::lol_god);
  EXPECT_EQ(big_screen::rank_config::info().per_range_info(), big_screen::rank_config::info::day);
}

// Key 0x08 is field 1 as a varint. 0x0f is 15 and 0x14 is 20.
TEST(client_proto, undeclared_rank_type_reads_default_and_is_kept) {
  // arena_rank.info.type = 15 (10..19 are not declared), then 20 (custom)
  const std::string odd("\x08\x0f", 2);
  big_screen::arena_rank::info e;
  // The parser puts a number that the enum does not declare into the unknown fields. type
  // therefore stays unset and reads its default, yet the bytes are written out again unchanged.
  ASSERT_TRUE(e.ParseFromString(odd));
  EXPECT_FALSE(e.has_type());
  EXPECT_EQ(e.type(), big_screen::rank_config::info::lol_god);
  EXPECT_EQ(e.SerializeAsString(), odd);

  // 20 is declared, so it parses into the field as custom.
  ASSERT_TRUE(e.ParseFromString(std::string("\x08\x14", 2)));
  EXPECT_EQ(e.type(), big_screen::rank_config::info::custom);
}

TEST(client_proto, files_declare_what_peers_compile) {
  const file_outline_t files[] = {
      // 7 messages of the terminal login and desktop group, 16 notices; one enum
      // (commodity_info.goods_type) is the relay build's
      {client::client_config::descriptor()->file(), "client", {"common.proto"}, 23, 30, 4},
      {big_screen::rank_config::descriptor()->file(), "big_screen", {"common.proto"}, 6, 12, 2},
      {voice_cli::voice_cmd::descriptor()->file(), "voice_cli", {"common.proto"}, 16, 16, 4},
  };
  // The helper checks each file's descriptor against the expected package, dependency list and
  // counts.
  for (const auto& f : files) expect_file_outline(f);
}

// Checks where goods_type_info sits among the item's fields and how an undeclared number in it is
// handled.
TEST(client_proto, goods_type_of_a_desktop_item_is_the_last_field) {
  const Descriptor* item = client::client_info::commodity_info::descriptor();
  const FieldDescriptor* f = item->FindFieldByName("goods_type_info");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->number(), 6);
  EXPECT_TRUE(f->is_optional());
  // It has no declared default, so an unset value reads the enum's first value.
  EXPECT_FALSE(f->has_default_value());
  // Field index follows declaration order, so the last index means it is declared last, right
  // after price.
  EXPECT_EQ(f->index(), item->field_count() - 1);
  EXPECT_EQ(item->field(f->index() - 1)->name(), "price");
  ASSERT_EQ(item->enum_type_count(), 1);
  // The field's enum is the item's own nested enum, the only one it declares.
  EXPECT_EQ(f->enum_type(), item->enum_type(0));
  EXPECT_EQ(f->enum_type()->full_name(), "client.client_info.commodity_info.goods_type");
  EXPECT_EQ(client::client_info::descriptor()->FindFieldByName("session_type"), nullptr);

  // 3 is no goods type: read as normal, kept for the next hop
  const std::string body("\x30\x03", 2);
  client::client_info::commodity_info got;
  ASSERT_TRUE(got.ParseFromString(body));
  EXPECT_FALSE(got.has_goods_type_info());
  EXPECT_EQ(got.goods_type_info(), client::client_info::commodity_info::normal);
  EXPECT_EQ(got.SerializeAsString(), body);
  // ParseFromString clears the message first, so the earlier unknown field is gone. The value 2 is
  // declared and reads as custom.
  ASSERT_TRUE(got.ParseFromString(std::string("\x30\x02", 2)));
  EXPECT_EQ(got.goods_type_info(), client::client_info::commodity_info::custom);
}

TEST(client_proto, widget_lists_take_both_encodings_and_drop_undeclared_values) {
  client::client_info::widget w;
  // module_types (5): 1, 9, 2 one tag each; 9 is no module
  ASSERT_TRUE(w.ParseFromString(std::string("\x28\x01\x28\x09\x28\x02", 6)));
  ASSERT_EQ(w.module_types_size(), 2);
  EXPECT_EQ(w.module_types(0), client::client_info::widget::bar_info);
  EXPECT_EQ(w.module_types(1), client::client_info::widget::weather);
  EXPECT_EQ(w.GetReflection()->GetUnknownFields(w).field_count(), 1);

  // icos (6) packed: 2, 17, 18; 18 is no icon
  ASSERT_TRUE(w.ParseFromString(std::string("\x32\x03\x02\x11\x12", 5)));
  ASSERT_EQ(w.icos_size(), 2);
  EXPECT_EQ(w.icos(1), client::client_info::widget::online_rewards);
  // written back one tag per element, the dropped value after the known ones
  EXPECT_EQ(w.SerializeAsString(), std::string("\x30\x02\x30\x11\x30\x12", 6));
}

// Every type in a group must match the group's first type field by field, by index, in name,
// number, wire type, message type and enum default. A body of one type then reads as another.
TEST(client_proto, twin_types_share_one_wire_shape) {
  const std::vector<std::vector<const Descriptor*>> groups = {
      {client::spike_flash_start::descriptor(), client::spike_flash_stop::descriptor()},
      {voice_cli::add_music_to_playlist::descriptor(), voice_cli::del_music_from_playlist::descriptor(),
       voice_cli::pause_music::descriptor(), voice_cli::resume_music::descriptor(),
       voice_cli::play_music::descriptor(), voice_cli::stop_music::descriptor(),
       voice_cli::play_music_complete::descriptor()},
  };
  for (const auto& group : groups) {
    const Descriptor* first = group.front();
    for (const Descriptor* d : group) {
      SCOPED_TRACE(d->full_name());
      // Unequal field counts stop this type here, because indexing the first type below would
      // otherwise run past its fields.
      ASSERT_EQ(d->field_count(), first->field_count());
      for (int i = 0; i < d->field_count(); ++i) {
        EXPECT_EQ(d->field(i)->name(), first->field(i)->name());
        EXPECT_EQ(d->field(i)->number(), first->field(i)->number());
        EXPECT_EQ(d->field(i)->type(), first->field(i)->type());
        EXPECT_EQ(d->field(i)->message_type(), first->field(i)->message_type());
        EXPECT_EQ(d->field(i)->default_value_enum(), first->field(i)->default_value_enum());
      }
    }
  }
}

// Checks the body size that fixed-width numbers produce, and that page paths are relative.
TEST(client_proto, fixed_width_and_path_fields) {
  // float: tag 0x25 and four bytes
  voice_cli::third_player_info player;
  // 0x25 is field 4 with wire type 5 (4<<3|5): one key byte plus four float bytes, 5 in all.
  player.set_vol(0.5f);
  EXPECT_EQ(player.SerializeAsString().size(), 5u);
  // double: tag 0x19 and eight bytes
  big_screen::recharge_rewards_rank::info entry;
  // 0x19 is field 3 with wire type 1 (3<<3|1): one key byte plus eight double bytes, 9 in all.
  entry.set_money(12.5);
  EXPECT_EQ(entry.SerializeAsString().size(), 9u);
  EXPECT_EQ(entry.SerializeAsString()[0], '\x19');
  // page paths carry no host
  EXPECT_EQ(client::web_url().index(), "/html/newclient/html/index.html");
  EXPECT_EQ(client::web_url().pubg_act(), "/html/newclient/html/pubg.html");
}

}  // namespace
