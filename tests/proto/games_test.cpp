// Game-activity schemas (lol, pubg, activily): defaults that peers rely on,
// required-field checks on decode, and report acknowledgements on the wire.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protobuf/big_screen.pb.h"
#include "protobuf/lol.pb.h"
#include "protobuf/luck_draw.pb.h"
#include "protobuf/over_watch.pb.h"
#include "protobuf/pubg.pb.h"
#include "tests/proto/proto_test_util.h"

namespace {

namespace gp = google::protobuf;
using namespace proto_test;

// Common prefix of the url defaults checked below: each expected url is this host followed by the
// row's path.
constexpr const char* backend_host = "http://backend.netbar.local";

// Keeps the generated files of all three schemas linked into this program,
// so that the lookups by name below find their types.
TEST(games_proto, every_schema_registers_its_types) {
  // The full names also show that a nested message gets a flattened C++ name such as
  // pubg_record_info, while keeping a dotted proto name.
  EXPECT_EQ(lol::lol_match_result::descriptor()->full_name(), "lol.lol_match_result");
  EXPECT_EQ(pubg::pubg_record_info::descriptor()->full_name(), "pubg.pubg_record.info");
  EXPECT_EQ(activily::share_account_info::descriptor()->full_name(), "activily.share_account.info");
  EXPECT_EQ(lol::report_rank_rewards_req_info::descriptor()->full_name(), "lol.report_rank_rewards_req.info");
}

// Each expectation has a sentinel meaning the field must be absent, so one table checks both
// presence and default value.
struct routing_case {
  const char* type;
  int session;           // expected session_type default, -1: no routing field
  const char* url_path;  // expected url path and query start, nullptr: no url
  std::uint32_t retry;   // expected retry_times default, 0: no such field
};

TEST(games_proto, routing_url_and_retry_defaults_read_as_declared) {
  // report_spike_statistic_ack is the only row with a url and retry but no session_type, and its
  // retry default is 5 rather than 3.
  const routing_case cases[] = {
      {"lol.basic_config", lol_session, "/activity/config?", 3},
      {"lol.team_activilys", lol_session, "/activity/ranking?", 3},
      {"lol.lol_user_logout", main_svr_session, nullptr, 0},
      {"lol.lol_match_result", lol_session, nullptr, 0},
      {"lol.user_online", lol_session, nullptr, 0},
      {"lol.report_rewards_ack", -1, nullptr, 0},
      {"pubg.basic_config", pubg_session, "/pubgactivity/config?", 3},
      {"pubg.activilys", pubg_session, "/pubgactivity/list?", 3},
      {"pubg.pubg_match_result", pubg_session, nullptr, 0},
      {"activily.lottery_basic_config", lottery_session, "/luckydraw/config?", 3},
      {"activily.lottery_stop", client_session, nullptr, 0},
      {"activily.spike_start", client_session, nullptr, 0},
      {"activily.turntable_activily", lottery_session, "/turntable/list?", 3},
      {"activily.report_spike_statistic_ack", -1, "/secondkill/statisticsSecondkill?", 5},
      {"activily.online_rewards_config", lottery_session, "/OnlineGift/config?", 3},
      {"activily.share_account", http_session, "/ShareAccount/list?", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Created by full name, so a misspelt type in the table fails at ASSERT_NE instead of at
    // compile time.
    auto msg = new_message(c.type);
    ASSERT_NE(msg, nullptr);
    const gp::Descriptor* d = msg->GetDescriptor();
    const gp::Reflection* r = msg->GetReflection();

    const gp::FieldDescriptor* st = d->FindFieldByName("session_type");
    if (c.session < 0) {
      EXPECT_EQ(st, nullptr);
    } else {
      ASSERT_NE(st, nullptr);
      // GetEnumValue returns the number even for an unset field. HasField being false shows the
      // value comes from the declared default, not from an explicit set.
      EXPECT_EQ(r->GetEnumValue(*msg, st), c.session);
      EXPECT_FALSE(r->HasField(*msg, st));
    }
    const gp::FieldDescriptor* url = d->FindFieldByName("url");
    if (c.url_path == nullptr) {
      EXPECT_EQ(url, nullptr);
    } else {
      ASSERT_NE(url, nullptr);
      EXPECT_EQ(r->GetString(*msg, url), std::string(backend_host) + c.url_path);
    }
    const gp::FieldDescriptor* retry = d->FindFieldByName("retry_times");
    if (c.retry == 0) {
      EXPECT_EQ(retry, nullptr);
    } else {
      ASSERT_NE(retry, nullptr);
      // retry_times is read as uint32, so the field must be declared with that C++ type, or
      // reflection aborts.
      EXPECT_EQ(r->GetUInt32(*msg, retry), c.retry);
    }
    // defaults are never written to the wire
    EXPECT_TRUE(msg->SerializePartialAsString().empty());
  }
}

// Enums whose first declared value is not 0: an unset field reads that value.
TEST(games_proto, unset_enum_reads_first_declared_value) {
  struct enum_case {
    const char* type;
    const char* field;
    const char* value_name;
    int number;
  };
  // Checking both the value's name and its number catches a schema change that keeps one but
  // alters the other.
  const enum_case cases[] = {
      {"lol.basic_config", "login_voice_level", "bronze", 1},
      {"lol.rank_info", "type", "per_day", 1},
      {"lol.singledata", "activity_mode", "match_race", 1},
      {"pubg.info", "rewards_type_info", "integral", 1},
      {"activily.online_rewards_config", "clear_type_info", "per_day", 1},
      {"activily.integral_rewards_update", "type_info", "coupon", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "." + c.field);
    auto msg = new_message(c.type);
    ASSERT_NE(msg, nullptr);
    const gp::FieldDescriptor* f = msg->GetDescriptor()->FindFieldByName(c.field);
    ASSERT_NE(f, nullptr);
    // For an unset field, GetEnum returns the descriptor of the default value, so v is not null
    // here.
    const gp::EnumValueDescriptor* v = msg->GetReflection()->GetEnum(*msg, f);
    EXPECT_EQ(v->name(), c.value_name);
    EXPECT_EQ(v->number(), c.number);
  }
}

// In proto2, a number that the enum does not declare is moved into unknown fields on parse. The
// field therefore reads as unset with its default, and reserializing writes the number back.
TEST(games_proto, undeclared_enum_number_is_kept_as_unknown) {
  // singledata.activity_mode (field 7) = 3, which its enum does not declare
  const std::string body("\x38\x03", 2);
  lol::singledata data;
  ASSERT_TRUE(data.ParseFromString(body));
  EXPECT_FALSE(data.has_activity_mode());
  EXPECT_EQ(data.activity_mode(), lol::singledata::match_race);
  // Byte equality holds because the unknown field is the message's only content and is written
  // back as received.
  EXPECT_EQ(data.SerializeAsString(), body);
}

// Generated code writes each element of this repeated field with its own tag. Proto2 parsers must
// also accept the packed form of repeated scalars.
TEST(games_proto, repeated_numbers_are_written_unpacked_and_read_packed) {
  activily::lottery_activilys_info info;
  info.add_week_of_days(1);
  info.add_week_of_days(7);
  EXPECT_EQ(info.SerializeAsString(), std::string("\x28\x01\x28\x07", 4));

  activily::lottery_activilys_info packed;
  // The same two values in packed form; parsing must accept them even though this program never
  // writes them.
  ASSERT_TRUE(packed.ParseFromString(std::string("\x2a\x02\x01\x07", 4)));
  ASSERT_EQ(packed.week_of_days_size(), 2);
  // Element 1 being 7 confirms that both packed elements were read, in order.
  EXPECT_EQ(packed.week_of_days(1), 7u);
}

// Holds every field that report_rewards_ack's request needs to parse. The cases below remove one
// of them to make an ack fail.
lol::report_rewards_req full_lol_report() {
  lol::report_rewards_req req;
  req.set_ip("192.168.1.20");
  req.set_activily_id(7);
  req.set_lol_user_id("lol-42");
  return req;
}

// type is set to per_week, away from its per_day default, and check_user is explicitly 0 so that
// it counts as present.
lol::rank_info full_rank_info() {
  lol::rank_info info;
  info.set_id(1);
  info.set_name("weekly kills");
  info.set_enable(true);
  info.set_type(lol::rank_info::per_week);
  info.set_style(lol::rank_info::kill);
  info.set_mode(3);
  info.set_check_user(0);
  return info;
}

// Each row builds its body with SerializePartialAsString, which writes even incomplete messages.
// ParseFromString then checks required fields at every nesting level, so the row's expected result
// shows where requirements sit.
TEST(games_proto, body_missing_a_required_field_fails_to_parse) {
  struct parse_case {
    const char* type;
    std::function<std::string()> body;
    bool parses;
  };
  // An empty body fails for types with a required field. A nested request missing one required
  // field fails the outer message. A present but empty submessage passes when it has no required
  // fields of its own.
  const parse_case cases[] = {
      {"lol.report_rewards_ack", [] { return std::string(); }, false},
      {"lol.report_rewards_ack",
       [] {
         lol::report_rewards_ack ack;
         *ack.mutable_ack() = full_lol_report();
         ack.mutable_ack()->clear_lol_user_id();
         return ack.SerializePartialAsString();
       },
       false},
      {"lol.report_rewards_ack",
       [] {
         lol::report_rewards_ack ack;
         *ack.mutable_ack() = full_lol_report();
         return ack.SerializePartialAsString();
       },
       true},
      {"lol.lol_user_login",
       [] {
         lol::lol_user_login login;
         login.set_lol_user_id("lol-42");
         return login.SerializePartialAsString();
       },
       false},
      {"lol.report_rank_rewards_ack",
       [] {
         lol::report_rank_rewards_ack ack;
         ack.mutable_ack();  // present with an empty list
         return ack.SerializePartialAsString();
       },
       true},
      {"lol.report_rank_rewards_ack",
       [] {
         lol::report_rank_rewards_ack ack;
         // A list element with only ip set leaves its other required fields missing, and that one
         // element fails the whole ack.
         ack.mutable_ack()->add_infos()->set_ip("192.168.1.20");
         return ack.SerializePartialAsString();
       },
       false},
      {"lol.rank_activilys",
       [] {
         lol::rank_activilys list;
         *list.add_infos() = full_rank_info();
         *list.add_infos() = full_rank_info();
         list.mutable_infos(1)->add_rewards()->set_rewards_id(9);  // no order
         return list.SerializePartialAsString();
       },
       false},
      // a required enum whose only value is undeclared counts as missing
      {"lol.rank_info",
       [] {
         lol::rank_info info = full_rank_info();
         info.clear_type();
         // The appended pair supplies the undeclared value described above. clear_type ensures it
         // is the field's only occurrence, so nothing declared can satisfy the requirement.
         return info.SerializePartialAsString() + std::string("\x20\x00", 2);
       },
       false},
      {"pubg.report_rewards_ack", [] { return std::string(); }, false},
      {"pubg.report_rewards_ack",
       [] {
         pubg::report_rewards_ack ack;
         ack.mutable_ack();
         return ack.SerializePartialAsString();
       },
       true},
      {"activily.report_lottery_rewards_ack",
       [] {
         activily::report_lottery_rewards_ack ack;
         ack.mutable_ack()->set_ip("192.168.1.20");
         return ack.SerializePartialAsString();
       },
       false},
      {"activily.report_spike_statistic_req", [] { return std::string(); }, false},
      {"activily.report_spike_statistic_req",
       [] {
         activily::report_spike_statistic_req req;
         // Setting id to its zero value still makes it present, because proto2 tracks presence.
         // The required field is written and the parse succeeds.
         req.set_id(0);
         return req.SerializePartialAsString();
       },
       true},
      {"activily.report_online_rewards_ack",
       [] {
         activily::report_online_rewards_ack ack;
         ack.mutable_ack()->set_ip("192.168.1.20");
         return ack.SerializePartialAsString();
       },
       false},
      {"activily.report_recharge_success_rewards_ack",
       [] {
         activily::report_recharge_success_rewards_ack ack;
         ack.mutable_ack();
         return ack.SerializePartialAsString();
       },
       true},
      {"activily.share_account", [] { return std::string(); }, true},
  };
  // The row index is added to the trace because several rows share one type name.
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " row " + std::to_string(row++));
    auto msg = new_message(c.type);
    ASSERT_NE(msg, nullptr);
    // body() is called here, once per row, so each lambda builds its message fresh.
    EXPECT_EQ(msg->ParseFromString(c.body()), c.parses);
  }
}

TEST(games_proto, report_ack_round_trips_with_its_request) {
  pubg::report_rewards_ack ack;
  // The record is filled inside the request and then copied into the ack's own record field, so
  // both copies must survive the round trip.
  pubg::report_rewards_req* req = ack.mutable_ack();
  req->set_ip("192.168.1.20");
  req->set_activily_id(12);
  req->set_center_user_id("center-1");
  req->set_user("player");
  pubg::pubg_record* rec = req->mutable_record();
  rec->set_mode("squad");
  rec->set_kill(5);
  pubg::pubg_record_info* line = rec->add_infos();
  line->set_activily_name("five kills");
  line->set_is_suc(true);
  ack.set_points(30);
  ack.set_is_suc(true);
  *ack.mutable_record() = *rec;

  pubg::report_rewards_ack back;
  ASSERT_TRUE(back.ParseFromString(ack.SerializeAsString()));
  // Equals compares field by field, including which fields are present, so a value lost or added
  // on the wire shows up here.
  EXPECT_TRUE(gp::util::MessageDifferencer::Equals(ack, back));
  EXPECT_EQ(back.ack().record().infos(0).activily_name(), "five kills");

  lol::report_rewards_ack lol_ack;
  *lol_ack.mutable_ack() = full_lol_report();
  lol_ack.set_rewards_name("skin");
  lol::report_rewards_ack lol_back;
  ASSERT_TRUE(lol_back.ParseFromString(lol_ack.SerializeAsString()));
  EXPECT_TRUE(gp::util::MessageDifferencer::Equals(lol_ack, lol_back));
}

// Only top-level names, in declaration order; nested types are left out.
std::vector<std::string> top_level_names(const gp::FileDescriptor* file) {
  std::vector<std::string> names;
  for (int i = 0; i < file->message_type_count(); ++i) names.push_back(file->message_type(i)->name());
  return names;
}

TEST(games_proto, files_declare_what_peers_compile) {
  // Each row pairs a file with the package and dependencies it must declare. The counts are
  // checked by expect_file_outline from the shared test utility.
  const file_outline_t files[] = {
      {lol::info::descriptor()->file(), "lol", {"common.proto", "core.proto"}, 20, 22, 21},
      {pubg::info::descriptor()->file(), "pubg", {"common.proto", "core.proto"}, 13, 15, 3},
      // with the relay build's three shared-account messages at the end
      {activily::share_account::descriptor()->file(), "activily", {"common.proto", "core.proto"}, 33, 43, 1},
  };
  for (const auto& f : files) expect_file_outline(f);
}

TEST(games_proto, relay_additions_stand_in_their_places) {
  // pubg.basic_config.is_optimization: optional bool 9, between is_maintain and url
  const gp::Descriptor* cfg = pubg::basic_config::descriptor();
  const gp::FieldDescriptor* opt = cfg->FindFieldByName("is_optimization");
  ASSERT_NE(opt, nullptr);
  EXPECT_EQ(opt->number(), 9);
  EXPECT_EQ(opt->type(), gp::FieldDescriptor::TYPE_BOOL);
  EXPECT_TRUE(opt->is_optional());
  EXPECT_FALSE(opt->has_default_value());
  // index() is the declaration position, independent of field number. The neighbours are found by
  // position, and ASSERT_GT keeps index() - 1 from going below zero.
  ASSERT_GT(opt->index(), 0);
  EXPECT_EQ(cfg->field(opt->index() - 1)->name(), "is_maintain");
  EXPECT_EQ(cfg->field(opt->index() + 1)->name(), "url");
  // An unset optional bool without a declared default reads false. A default-constructed config
  // still reads pubg_session for routing.
  EXPECT_FALSE(pubg::basic_config().is_optimization());
  EXPECT_EQ(pubg::basic_config().session_type(), pubg_session);

  // the shared-account messages close luck_draw.proto
  const std::vector<std::string> names = top_level_names(activily::share_account::descriptor()->file());
  // At least four names are needed; otherwise names.end() - 4 would step before the start.
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()),
            (std::vector<std::string>{"integral_rewards_history", "share_account", "report_shared_account_user_req",
                                      "report_shared_account_user_ack"}));
  // of them only the pool's configuration is routed
  EXPECT_EQ(activily::report_shared_account_user_req::descriptor()->FindFieldByName("session_type"), nullptr);
  EXPECT_EQ(activily::report_shared_account_user_ack::descriptor()->FindFieldByName("session_type"), nullptr);
  // Each number from 8 through 19 is checked on its own, so a failure names the number that is
  // declared.
  for (int n = 8; n <= 19; ++n)
    EXPECT_EQ(activily::share_account::descriptor()->FindFieldByNumber(n), nullptr) << n;

  // a report without the use it reports reads an empty one with its defaults
  activily::report_shared_account_user_req req;
  // The body carries only psw. info is absent, yet its accessor returns the default instance,
  // whose enum fields read their declared defaults.
  ASSERT_TRUE(req.ParseFromString(std::string("\x12\x03psw", 5)));
  EXPECT_FALSE(req.has_info());
  EXPECT_EQ(req.info().account_type_info(), core::http_shared_account_req::steam);
  EXPECT_EQ(req.info().use_type_info(), core::http_shared_account_req::use);
  EXPECT_EQ(req.psw(), "psw");
}

TEST(games_proto, twin_types_share_one_wire_shape) {
  struct twin_case {
    const gp::Descriptor* a;
    const gp::Descriptor* b;
    int fields;  // how many leading fields agree, -1: all of them (routing defaults may differ)
  };
  const twin_case cases[] = {
      {lol::lol_user_login::descriptor(), lol::lol_user_logout::descriptor(), -1},
      {activily::spike_start::descriptor(), activily::spike_stop::descriptor(), -1},
      {activily::recharge_rewards_rank_info::descriptor(), big_screen::recharge_rewards_rank_info::descriptor(), -1},
      {pubg::pubg_user_login::descriptor(), arena::user_login::descriptor(), -1},
      {pubg::prizelog::descriptor(), arena::prizelog::descriptor(), -1},
      // the two lol logins agree up to the address, which is 10 in one and 9 in the other
      {lol::notify_lol_user_login::descriptor(), lol::user_online::descriptor(), 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a->full_name() + " / " + c.b->full_name());
    // n is how many leading fields are compared. For -1 it is all of a's fields, after requiring
    // equal counts; otherwise it is the row's count, which both types must reach. In the last row,
    // for example, n = 8 compares positions 0 through 7.
    const int n = c.fields < 0 ? c.a->field_count() : c.fields;
    if (c.fields < 0) {
      ASSERT_EQ(c.a->field_count(), c.b->field_count());
    } else {
      ASSERT_GE(c.a->field_count(), n);
      ASSERT_GE(c.b->field_count(), n);
    }
    // Fields are paired by declaration position, not by number, so twins must declare shared
    // fields in the same order. Name, number, type and label must each match, while defaults are
    // not compared.
    for (int i = 0; i < n; ++i) {
      const gp::FieldDescriptor* fa = c.a->field(i);
      const gp::FieldDescriptor* fb = c.b->field(i);
      EXPECT_EQ(fa->name(), fb->name());
      EXPECT_EQ(fa->number(), fb->number()) << fa->name();
      EXPECT_EQ(fa->type(), fb->type()) << fa->name();
      EXPECT_EQ(fa->label(), fb->label()) << fa->name();
    }
  }
  // each message keeps its own copy of the rank enum, with the same values
  const gp::EnumDescriptor* a = lol::notify_lol_user_login::user_rank_type_descriptor();
  const gp::EnumDescriptor* b = lol::user_online::user_rank_type_descriptor();
  // Distinct descriptors show that the enums are separate types. Comparing each value's
  // DebugString checks the name and number pairs in order.
  EXPECT_NE(a, b);
  ASSERT_EQ(a->value_count(), b->value_count());
  for (int i = 0; i < a->value_count(); ++i) EXPECT_EQ(a->value(i)->DebugString(), b->value(i)->DebugString());
}

TEST(games_proto, team_list_holds_ranking_activities) {
  const gp::FieldDescriptor* infos = lol::team_activilys::descriptor()->FindFieldByName("infos");
  ASSERT_NE(infos, nullptr);
  // Because infos holds rank_info, list elements use rank_info's field numbers. The next lines pin
  // the one place where those differ from team_info.
  EXPECT_EQ(infos->message_type(), lol::rank_info::descriptor());
  // so style and mode sit at 7 and 8, not at team_info's 8 and 9
  EXPECT_EQ(lol::rank_info::descriptor()->FindFieldByName("style")->number(), 7);
  EXPECT_EQ(lol::team_info::descriptor()->FindFieldByName("style")->number(), 8);
  // Both lists read the same url default, so the team list is fetched from the same path as the
  // ranking list.
  EXPECT_EQ(lol::team_activilys().url(), lol::rank_activilys().url());
}

}  // namespace
