// Line format, level text and the sink table of the logger.

#include "framework/logger/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cwchar>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/local_time.h"

namespace {

using test_support::local_time;

// Each test picks its time zone; the old one comes back afterwards.
class format_line : public ::testing::Test {
 protected:
  test_support::scoped_tz_t zone_;
};

TEST_F(format_line, local_time_level_name_and_bracketed_text_with_crlf) {
  zone_.set("CST-8");
  const std::time_t t = local_time(2017, 11, 30, 8, 5, 9);
  struct case_t {
    logger::level_t level;
    std::string text;
    std::string line;
  } cases[] = {
      {logger::trace, "t", "2017-11-30 08:05:09 trace [t]\r\n"},
      {logger::debug, "d", "2017-11-30 08:05:09 debug [d]\r\n"},
      {logger::info, "start server[arena 15501]...", "2017-11-30 08:05:09 info [start server[arena 15501]...]\r\n"},
      {logger::notice, "n", "2017-11-30 08:05:09 notice [n]\r\n"},
      {logger::warning, "w", "2017-11-30 08:05:09 warning [w]\r\n"},
      {logger::error, "e", "2017-11-30 08:05:09 error [e]\r\n"},
      {logger::critical, "c", "2017-11-30 08:05:09 critical [c]\r\n"},
      // Level 7 has no name: two blanks before the bracket.
      {static_cast<logger::level_t>(7), "x", "2017-11-30 08:05:09  [x]\r\n"},
      {logger::info, "", "2017-11-30 08:05:09 info []\r\n"},
      // The text's bytes pass unchanged, line ends and GBK bytes included.
      {logger::info, "a\r\nb \xD6\xD0", "2017-11-30 08:05:09 info [a\r\nb \xD6\xD0]\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(logger::format_line(t, c.level, c.text), c.line);
}

TEST_F(format_line, follows_the_local_zone) {
  zone_.set("UTC0");
  EXPECT_EQ(logger::format_line(0, logger::info, "x"), "1970-01-01 00:00:00 info [x]\r\n");
  zone_.set("CST-8");
  EXPECT_EQ(logger::format_line(0, logger::info, "x"), "1970-01-01 08:00:00 info [x]\r\n");
}

TEST(level_name, has_eight_entries_the_last_empty) {
  const char* expected[] = {"trace", "debug", "info", "notice", "warning", "error", "critical", ""};
  for (int i = 0; i < 8; ++i) EXPECT_STREQ(logger::level_name(static_cast<logger::level_t>(i)), expected[i]);
  EXPECT_STREQ(logger::level_name(static_cast<logger::level_t>(200)), "");
}

TEST(parse_level, reads_an_unsigned_number_and_keeps_its_low_byte) {
  struct case_t {
    const wchar_t* text;
    int level;
  } cases[] = {
      {L"0", 0}, {L"1", 1}, {L"2", 2}, {L"6", 6},
      {L"257", 1},          // low 8 bits
      {L" 1", 1},           // leading blanks skipped
      {L"\t+1", 1},         // a sign is allowed
      {L"1x", 1},           // digits up to the first other character
      {L"-1", 255},         // wraps to 4294967295
      {L"-255", 1},         // 4294967041
      {L"4294967295", 255},
      {L"00001", 1},
      // Not a number, or beyond 32 bits: counts as 0.
      {L"", 0}, {L"debug", 0}, {L"x1", 0}, {L"-", 0}, {L" ", 0},
      {L"4294967296", 0}, {L"4294967297", 0}, {L"99999999999999999999999", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(logger::parse_level(c.text)), c.level)
        << std::string(c.text, c.text + std::wcslen(c.text));
  }
}

// A logger reading the test program's own configuration (there is none
// beside it): debug output off.
TEST(logger, without_configuration_debug_output_is_off) {
  logger::logger_t log;
  EXPECT_FALSE(log.debug_enabled());
}

TEST(logger, writes_every_line_to_every_sink_in_id_order) {
  logger::logger_t log;
  std::vector<std::string> seen;
  const auto first = log.add_sink([&](const std::string& line) { seen.push_back("1:" + line); });
  const auto second = log.add_sink([&](const std::string& line) { seen.push_back("2:" + line); });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);

  // Bracketed with the clock the logger stamps by, in whole seconds as it
  // truncates them. std::time() reads the kernel's coarse clock, which can
  // still show the last second for a few milliseconds after the system clock
  // has passed it: the stamp would then be one second after `after`.
  const std::time_t before = static_cast<std::time_t>(test_support::seconds_now());
  log.write(logger::trace, "hello");  // no filtering by level
  const std::time_t after = static_cast<std::time_t>(test_support::seconds_now());

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].substr(0, 2), "1:");
  EXPECT_EQ(seen[1].substr(0, 2), "2:");
  EXPECT_EQ(seen[0].substr(2), seen[1].substr(2));
  const std::string line = seen[0].substr(2);
  ASSERT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d trace \[hello\]\r\n)"))) << line;
  // The stamp is the local time of the write.
  EXPECT_TRUE(line == logger::format_line(before, logger::trace, "hello") ||
              line == logger::format_line(after, logger::trace, "hello"))
      << line;
}

TEST(logger, removed_sink_gets_nothing_and_ids_are_not_reused) {
  logger::logger_t log;
  int a = 0, b = 0;
  const auto id_a = log.add_sink([&](const std::string&) { ++a; });
  log.add_sink([&](const std::string&) { ++b; });
  log.remove_sink(id_a);
  log.write(logger::info, "x");
  log.remove_sink(id_a);  // a second time: nothing
  log.remove_sink(99);    // never added: nothing
  log.write(logger::info, "y");
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(log.add_sink([](const std::string&) {}), 3);
}

TEST(logger, without_sinks_a_write_does_nothing) {
  logger::logger_t log;
  EXPECT_NO_THROW(log.write(logger::error, "nobody listens"));
}

TEST(logger, empty_sink_raises_to_the_writer_and_later_sinks_miss_the_line) {
  logger::logger_t log;
  int before = 0, after = 0;
  log.add_sink([&](const std::string&) { ++before; });
  log.add_sink(logger::sink_fn_t());
  log.add_sink([&](const std::string&) { ++after; });
  EXPECT_THROW(log.write(logger::info, "x"), std::bad_function_call);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 0);
}

TEST(logger, sink_exception_reaches_the_writer) {
  logger::logger_t log;
  log.add_sink([](const std::string&) { throw std::runtime_error("disk gone"); });
  EXPECT_THROW(log.write(logger::info, "x"), std::runtime_error);
}

TEST(logger, writers_on_many_threads_while_sinks_come_and_go) {
  logger::logger_t log;
  std::atomic<int> kept{0};
  log.add_sink([&](const std::string& line) {
    if (line.find(" info [w") != std::string::npos) ++kept;
  });
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    std::atomic<int> ignored{0};
    while (!stop) {
      const auto id = log.add_sink([&ignored](const std::string&) { ++ignored; });
      log.remove_sink(id);
    }
  });
  constexpr int threads = 6, lines = 2000;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&log, t] {
      for (int i = 0; i < lines; ++i) log.write(logger::info, "w" + std::to_string(t));
    });
  }
  for (auto& w : writers) w.join();
  stop = true;
  churn.join();
  EXPECT_EQ(kept.load(), threads * lines);
}

}  // namespace
