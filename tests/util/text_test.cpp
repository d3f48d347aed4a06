// UTF-8 -> wide -> code page 936.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "framework/util/text.h"

namespace {

// "中文测试" in UTF-8 and in code page 936.
const std::string chinese_utf8 = "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95";
const std::wstring chinese_wide = L"\u4e2d\u6587\u6d4b\u8bd5";
const std::string chinese_gbk = "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4";

TEST(text, chinese_text_converts_through_wide_to_two_bytes_a_character) {
  EXPECT_EQ(util::utf8_to_wide(chinese_utf8), chinese_wide);
  EXPECT_EQ(util::wide_to_gbk(chinese_wide), chinese_gbk);
  EXPECT_EQ(util::wide_to_gbk(util::utf8_to_wide("ok " + chinese_utf8 + "!")), "ok " + chinese_gbk + "!");
}

TEST(text, ascii_passes_unchanged_and_empty_stays_empty) {
  EXPECT_EQ(util::utf8_to_wide("arena 15501"), L"arena 15501");
  EXPECT_EQ(util::wide_to_gbk(L"arena 15501"), "arena 15501");
  EXPECT_EQ(util::utf8_to_wide(""), L"");
  EXPECT_EQ(util::wide_to_gbk(L""), "");
}

TEST(text, invalid_utf8_gives_empty_wide_text) {
  const std::string cases[] = {
      chinese_utf8.substr(0, 4),        // cut inside the second character
      "\xE4\xB8",                       // cut inside the only character
      "ab\xFF" "cd",                    // a byte that never occurs in UTF-8
      "\xC0\xAF",                       // overlong form of "/"
      "x\x80y",                         // continuation byte without a lead
  };
  for (const auto& c : cases) EXPECT_EQ(util::utf8_to_wide(c), L"") << c.size();
}

TEST(text, character_outside_code_page_936_gives_empty_text_not_a_gap) {
  EXPECT_EQ(util::wide_to_gbk(L"a\U0001F600b"), "");  // an emoji
  EXPECT_EQ(util::wide_to_gbk(chinese_wide + L"\u0E01"), "");  // Thai
}

TEST(text, plane_beyond_the_basic_one_converts_to_wide) {
  // "😀" is one character of wide text here.
  EXPECT_EQ(util::utf8_to_wide("\xF0\x9F\x98\x80"), L"\U0001F600");
}

TEST(text, failure_leaves_no_state_behind_for_the_next_call) {
  EXPECT_EQ(util::utf8_to_wide("\xE4\xB8"), L"");
  EXPECT_EQ(util::utf8_to_wide(chinese_utf8), chinese_wide);
  EXPECT_EQ(util::wide_to_gbk(L"\U0001F600"), "");
  EXPECT_EQ(util::wide_to_gbk(chinese_wide), chinese_gbk);
}

TEST(text, concurrent_calls_do_not_disturb_each_other) {
  // Long enough that each call needs several rounds of its converter.
  std::string long_utf8;
  std::wstring long_wide;
  std::string long_gbk;
  for (int i = 0; i < 1000; ++i) {
    long_utf8 += chinese_utf8 + "x";
    long_wide += chinese_wide + L"x";
    long_gbk += chinese_gbk + "x";
  }
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (util::wide_to_gbk(util::utf8_to_wide(long_utf8)) != long_gbk) ++failures[t];
        if (util::utf8_to_wide(long_utf8.substr(0, long_utf8.size() - 2)) != L"") ++failures[t];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << t;
}

}  // namespace
