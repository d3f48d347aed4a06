// Text arguments of a log line: a peer's control bytes come out escaped, so
// the finished line stays one line; everything else passes unchanged.

#include "framework/logger/write_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/logger/logger.h"
#include "framework/pb/text_form.h"
#include "over_watch.pb.h"

namespace {

// The text write_log hands to the log function.
template <typename... Args>
std::string formatted(const char* format, const Args&... args) {
  std::string text;
  write_log([&](logger::level_t, const std::string& t) { text = t; }, logger::info, format,
            args...);
  return text;
}

struct hostile_case_t {
  const char* what;
  std::string name;
  std::string shown;
};

const std::vector<hostile_case_t> hostile_names = {
    {"forged line after CR LF",
     "neo\r\n2024-05-01 12:00:00 critical [disk full]\r\n2024-05-01 12:00:01 critical [x",
     "neo\\r\\n2024-05-01 12:00:00 critical [disk full]\\r\\n2024-05-01 12:00:01 critical [x"},
    {"bare LF", "a\nb", "a\\nb"},
    {"bare CR", "a\rb", "a\\rb"},
    {"terminal escape", "\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred"},
    {"tab, bell, backspace", "a\tb\a\b", "a\\tb\\x07\\x08"},
    {"NUL inside", std::string("a\0b", 3), "a\\x00b"},
    {"unit separator and vertical tab", "\x1f\x0b\x0c", "\\x1f\\x0b\\x0c"},
    {"only line ends", "\r\n\r\n", "\\r\\n\\r\\n"},
};

TEST(write_log_escape, control_bytes_of_text_arguments_are_escaped) {
  for (const auto& c : hostile_names) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(formatted("player[%s]", c.name), "player[" + c.shown + "]");
  }
}

TEST(write_log_escape, every_text_argument_kind_is_escaped) {
  const std::string s = "a\r\nb";
  std::string buffer = s;
  char* mutable_text = buffer.data();
  const char literal[] = "a\r\nb";
  EXPECT_EQ(formatted("[%s]", s), "[a\\r\\nb]");
  EXPECT_EQ(formatted("[%s]", s.c_str()), "[a\\r\\nb]");
  EXPECT_EQ(formatted("[%s]", mutable_text), "[a\\r\\nb]");
  EXPECT_EQ(formatted("[%s]", literal), "[a\\r\\nb]");
  EXPECT_EQ(formatted("[%s]", std::string_view(s)), "[a\\r\\nb]");
  EXPECT_EQ(formatted("[%s]", '\n'), "[\\n]");
  EXPECT_EQ(formatted("[%s %s]", s, s), "[a\\r\\nb a\\r\\nb]");
}

// A finished line holds exactly one line end, at its end, whatever the name.
TEST(write_log_escape, a_hostile_name_never_starts_a_line) {
  for (const auto& c : hostile_names) {
    SCOPED_TRACE(c.what);
    const std::string line =
        logger::format_line(0, logger::info, formatted("player[%s %s]", c.name, c.name));
    EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 2) << line;
    for (char ch : line.substr(0, line.size() - 2)) {
      EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << line;
    }
  }
}

TEST(write_log_escape, ordinary_text_is_unchanged_byte_for_byte) {
  const std::string gbk = "\xCD\xF8\xB0\xC9";                     // GBK "网吧"
  const std::string utf8 = "\xE7\xBD\x91\xE5\x90\xA7";             // UTF-8 "网吧"
  struct case_t {
    std::string text;
  } cases[] = {{""},
               {"plain text 123"},
               {gbk},
               {utf8},
               {"c:\\dir\\file \\r \\n"},  // backslashes are not escapes of ours
               {"~ \x7f \x80 \xff"},
               {"100% [done] {x}"}};
  for (const auto& c : cases) {
    EXPECT_EQ(formatted("[%s]", c.text), "[" + c.text + "]");
  }
  // The format is ours and passes as it is; numbers are numbers.
  EXPECT_EQ(formatted("a\tb\r\n%s", 7u), "a\tb\r\n7");
  EXPECT_EQ(formatted("[%d-%d]", std::int64_t{-1}, std::int64_t{2}), "[-1-2]");
  EXPECT_EQ(formatted("[%d]", true), "[1]");
}

// The multi-line message form keeps its own line breaks; a field value's
// control bytes arrive escaped by the text form itself.
TEST(write_log_escape, multi_line_message_text_keeps_its_layout) {
  arena::user_login login;
  login.set_user_name("neo\r\n2024-05-01 12:00:00 critical [x]");
  login.set_computer_name("12\x1b");
  const std::string text =
      formatted("config[%s]", logger::verbatim(tapir::pb::multi_line_text(login)));
  EXPECT_EQ(text,
            "config[user_name: \"neo\\r\\n2024-05-01 12:00:00 critical [x]\"\n"
            "computer_name: \"12\\033\"\n]");
  // The one-line form needs nothing more: write_log leaves it as it is.
  const std::string one_line = tapir::pb::one_line_text(login);
  EXPECT_EQ(one_line.find_first_of("\r\n\x1b"), std::string::npos) << one_line;
  EXPECT_EQ(formatted("[%s]", one_line), "[" + one_line + "]");
}

}  // namespace
