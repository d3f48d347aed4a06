// With debug output off the judgement makes no debug or trace line at all,
// and everything else it logs, sends and stores stays the same.

#include <string>
#include <vector>

#include "arena_fixture.h"

namespace arena_test {
namespace {

struct outcome_t {
  std::vector<std::string> lines;  // info and above, "<level> <text>"
  std::size_t debug_lines = 0;     // trace and debug
  std::vector<std::string> sent;
  std::string memos;
};

class judge_debug_lines : public arena_fixture_t {
 protected:
  // A pass, a target miss and a failed rule, as the worker judges a match.
  outcome_t judge_three(bool debug) {
    debug_enabled = [debug] { return debug; };
    make_users();
    logs.clear();
    sent.clear();
    auto user = make_user();
    tapir_http::arena_record record;
    judge(make_activity(7), user, make_match(20), record);
    judge(make_activity(8), user, make_match(5), record);
    auto disabled = make_activity(9);
    disabled->set_enable(false);
    judge(disabled, user, make_match(20), record);

    outcome_t out;
    for (const auto& [level, text] : logs.lines()) {
      if (level > logger::debug) {
        out.lines.push_back(std::to_string(int(level)) + " " + text);
      } else {
        ++out.debug_lines;
      }
    }
    for (const auto& m : sent.all()) out.sent.push_back(m->ShortDebugString());
    for (const auto& info : record.infos()) out.memos += info.ShortDebugString() + "\n";
    return out;
  }
};

TEST_F(judge_debug_lines, off_makes_none_and_changes_nothing_else) {
  const outcome_t on = judge_three(true);
  const outcome_t off = judge_three(false);
  EXPECT_GT(on.debug_lines, 0u);
  EXPECT_EQ(off.debug_lines, 0u);
  EXPECT_EQ(off.lines, on.lines);
  EXPECT_EQ(off.sent, on.sent);
  EXPECT_EQ(off.memos, on.memos);
  ASSERT_EQ(on.lines.size(), 5u);  // three opening lines, two failures
}

TEST_F(judge_debug_lines, no_function_makes_every_line) {
  make_users();
  tapir_http::arena_record record;
  judge(make_activity(7), make_user(), make_match(), record);
  EXPECT_TRUE(logs.has(logger::debug, gbk("判断玩家[p1]数据[20]是否达成条件[10]...")));
}

}  // namespace
}  // namespace arena_test
