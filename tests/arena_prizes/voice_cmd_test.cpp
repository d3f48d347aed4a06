#include <gtest/gtest.h>

#include "arena/voice_cmd.h"
#include "voice_cli.pb.h"

namespace {

using tapir::arena::json_quote;
using tapir::arena::make_voice_cmd;
using tapir::arena::make_voice_json;

struct voice_case_t {
  std::string theme;
  std::vector<std::uint32_t> hosts;
  std::vector<std::uint32_t> times;
  std::vector<std::string> contents;
  std::string json;
};

TEST(voice_cmd, json_text_byte_for_byte) {
  const voice_case_t cases[] = {
      {"", {}, {}, {"hello"}, R"({ "hosts":[], "contents":["hello"],"pre_voice":"天下有情","times":[]})"},
      {"T", {0, 12}, {5, 10}, {"a", "b"},
       R"({ "hosts":[0,12], "contents":["a","b"],"theme":"T","pre_voice":"天下有情","times":[5,10]})"},
      // nothing at all
      {"", {}, {}, {}, R"({ "hosts":[], "contents":[],"pre_voice":"天下有情","times":[]})"},
      // the login greeting; UTF-8 copied unchanged, largest host number
      {"", {1}, {}, {"ARENA登录播报", "12", "号机，祝您上网愉快"},
       R"({ "hosts":[1], "contents":["ARENA登录播报","12","号机，祝您上网愉快"],"pre_voice":"天下有情","times":[]})"},
      {"", {4294967295u}, {0}, {"x"},
       R"({ "hosts":[4294967295], "contents":["x"],"pre_voice":"天下有情","times":[0]})"},
      // player-supplied text cannot break out of its string
      {"a\"b", {}, {}, {"say \"hi\"", "c:\\d", "x\ny"},
       R"({ "hosts":[], "contents":["say \"hi\"","c:\\d","x\ny"],"theme":"a\"b","pre_voice":"天下有情","times":[]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_voice_json(c.theme, c.hosts, c.times, c.contents), c.json) << c.json;
    auto cmd = make_voice_cmd(c.theme, c.hosts, c.times, c.contents);
    EXPECT_EQ(cmd->voice_json(), c.json);
  }
}

TEST(voice_cmd, json_quote_escapes_only_what_json_needs) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain 文字", "\"plain 文字\""},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"/\x7f", "\"/\x7f\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(json_quote(in), out);
}

TEST(voice_cmd, command_fields) {
  auto cmd = make_voice_cmd("", {}, {}, {"hello"});
  EXPECT_TRUE(cmd->has_cmd());
  EXPECT_EQ(cmd->cmd(), voice_cli::voice_cmd::common);
  // routed by the default: the voice service
  EXPECT_FALSE(cmd->has_session_type());
  EXPECT_EQ(cmd->session_type(), voice_session);
  EXPECT_FALSE(cmd->has_broadcast_type());
}

}  // namespace
