#include <gtest/gtest.h>

#include "arena/voice_cmd.h"
#include "framework/util/text.h"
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

// A peer's name that is not UTF-8 (a GBK name, a cut or forged sequence)
// comes out as U+FFFD, one per maximal ill-formed subpart; the C library's
// UTF-8 decoder then takes the whole JSON text.
TEST(voice_cmd, ill_formed_utf8_becomes_replacement_characters) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const std::pair<std::string, std::string> cases[] = {
      {"\xCD\xF8\xB0\xC9", r + r + r + r},   // GBK "网吧"
      {"12\xBA\xC5", "12" + r + r},          // GBK "12号"
      {"\x80", r},                           // lone continuation byte
      {"\xBF\x80\x80", r + r + r},
      {"a\xE7\xBD", "a" + r},                // cut at the end
      {"\xE7\xBDx", r + "x"},                // cut before ASCII
      {"\xF0\x9F\x98", r},                   // 4-byte form cut
      {"\xC0\xAF", r + r},                   // overlong "/"
      {"\xE0\x80\xAF", r + r + r},           // overlong, 3 bytes
      {"\xF0\x80\x80\xAF", r + r + r + r},   // overlong, 4 bytes
      {"\xED\xA0\x80", r + r + r},           // surrogate U+D800
      {"\xF4\x90\x80\x80", r + r + r + r},   // beyond U+10FFFF
      {"\xF5\x80", r + r},
      {"\xFE\xFF", r + r},
      {"\xC3", r},
      {"\xC3\xA9\xC3", "\xC3\xA9" + r},      // "é" then a cut one
      {"ok\xFF\"\n", "ok" + r + "\\\"\\n"},  // still escaped as JSON
  };
  for (const auto& [in, quoted_body] : cases) {
    SCOPED_TRACE(testing::PrintToString(in));
    EXPECT_EQ(json_quote(in), "\"" + quoted_body + "\"");
    const std::string json =
        make_voice_json(in, {1}, {}, {"ARENA登录播报", in, "号机，祝您上网愉快"});
    EXPECT_FALSE(util::utf8_to_wide(json).empty()) << json;
  }
}

TEST(voice_cmd, valid_utf8_is_copied_byte_for_byte) {
  const std::string cases[] = {
      "网吧12号",
      "\xC2\x80",                  // U+0080, smallest 2-byte form
      "\xDF\xBF\xE0\xA0\x80",      // U+07FF, U+0800
      "\xED\x9F\xBF\xEE\x80\x80",  // U+D7FF, U+E000: around the surrogates
      "\xEF\xBF\xBD\xEF\xBF\xBF",  // U+FFFD itself, U+FFFF
      "\xF0\x90\x80\x80",          // U+10000
      "\xF0\x9F\x98\x80",          // an emoji
      "\xF4\x8F\xBF\xBF",          // U+10FFFF
  };
  for (const auto& in : cases) EXPECT_EQ(json_quote(in), "\"" + in + "\"");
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
