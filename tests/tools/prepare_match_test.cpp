// send-match's preparation of a loaded match.

#include <gtest/gtest.h>

#include "tools/send_match/prepare_match.h"

namespace {

// 20 minutes, 12 kills, 4 continuoues, 800 contribution, a win.
arena::match_result sample_match() {
  arena::match_result m;
  auto& d = *m.mutable_data();
  d.set_duration_time(20);
  d.set_kills(12);
  d.set_continuoues(4);
  d.set_contribution(800);
  d.set_state_info(arena::singledata::win);
  return m;
}

TEST(prepare_match, sets_the_times_and_applies_overrides_keeping_the_match_valid) {
  struct case_t {
    const char* name;
    std::optional<std::uint32_t> kills;
    std::optional<bool> win;
    std::uint32_t want_kills, want_continuoues;
    std::uint64_t want_contribution;
    arena::singledata::result_state want_state;
  };
  // Fewer kills than the sample's totals cap the rest: 3 kills cut continuoues 4 to 3 and
  // contribution 800 to 300; 0 kills zero both.
  const case_t cases[] = {
      {"no override", {}, {}, 12, 4, 800, arena::singledata::win},
      {"more kills", 50, {}, 50, 4, 800, arena::singledata::win},
      {"fewer kills cap the rest", 3, {}, 3, 3, 300, arena::singledata::win},
      {"no kills", 0, {}, 0, 0, 0, arena::singledata::win},
      {"loss", {}, false, 12, 4, 800, arena::singledata::fail},
      {"win", {}, true, 12, 4, 800, arena::singledata::win},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = sample_match();
    // For the win case the state is first set to fail, so only the override can turn it back to
    // win.
    if (c.win && *c.win) m.mutable_data()->set_state_info(arena::singledata::fail);
    tapir::dev::prepare_match(m, 1'700'000'000, c.kills, c.win);
    const auto& d = m.data();
    EXPECT_EQ(d.kills(), c.want_kills);
    EXPECT_EQ(d.continuoues(), c.want_continuoues);
    EXPECT_EQ(d.contribution(), c.want_contribution);
    EXPECT_EQ(d.state_info(), c.want_state);
    EXPECT_EQ(d.stop_time(), 1'700'000'000);
    // stop_time minus duration_time minutes: 1,700,000,000 - 20 * 60 = 1,699,998,800.
    EXPECT_EQ(d.start_time(), 1'700'000'000 - 20 * 60);
    EXPECT_EQ(d.duration_time(), 20u);
  }
}

}  // namespace
