// Names converted once give the same text as a fresh conversion, also after
// the table has started over.

#include <gtest/gtest.h>

#include <string>

#include "arena/gbk_names.h"
#include "arena/text.h"

namespace {

TEST(gbk_names, same_text_as_a_fresh_conversion) {
  tapir::arena::gbk_names_t names;
  const std::string texts[] = {"p1", "守望", "玩家", "", "\xff\xfe not utf-8"};
  for (int round = 0; round < 2; ++round) {
    for (const auto& t : texts) EXPECT_EQ(names.of(t), tapir::arena::to_gbk(t)) << t;
  }
  EXPECT_EQ(names.of("\xff\xfe not utf-8"), "");
}

TEST(gbk_names, many_names_stay_right) {
  tapir::arena::gbk_names_t names;
  for (int i = 0; i < 10000; ++i) {
    const std::string name = "玩家" + std::to_string(i % 5000);
    ASSERT_EQ(names.of(name), tapir::arena::to_gbk(name)) << name;
  }
}

}  // namespace
