// Prize reports the main server has not answered yet count toward the
// player's limit: the table itself, and matches judged by the worker while
// reports wait for their answers.

#include <chrono>
#include <ostream>
#include <vector>

#include "arena/pending_reports.h"
#include "arena_fixture.h"
#include "client.pb.h"

namespace arena_test {
namespace {

using tapir::arena::pending_report_lifetime;
using tapir::arena::pending_reports_t;
using std::chrono::seconds;

TEST(pending_reports_test, counts_until_answered_lost_or_expired_and_answers_go_in_order) {
  pending_reports_t pending;
  const pending_reports_t::time_point_t t0{std::chrono::hours(1)};

  pending.add("p1", 7, t0);
  pending.add("p1", 7, t0 + seconds(30));
  pending.add("p1", 8, t0);
  pending.add("p2", 7, t0);
  EXPECT_EQ(pending.count("p1", 7, t0 + seconds(30)), 2u);
  EXPECT_EQ(pending.count("p1", 8, t0), 1u);
  EXPECT_EQ(pending.count("p3", 7, t0), 0u);

  // An answer takes the oldest report of its pair only.
  EXPECT_TRUE(pending.take("p1", 7, t0 + seconds(31)));
  EXPECT_EQ(pending.count("p1", 7, t0 + seconds(31)), 1u);
  EXPECT_EQ(pending.count("p2", 7, t0 + seconds(31)), 1u);

  // p1/8 stops counting at its lifetime, but its late answer still takes
  // it: a report sent after it keeps counting.
  const auto expiry = t0 + pending_report_lifetime;
  EXPECT_EQ(pending.count("p1", 8, expiry - seconds(1)), 1u);
  EXPECT_EQ(pending.count("p1", 8, expiry), 0u);
  pending.add("p1", 8, expiry);
  EXPECT_TRUE(pending.take("p1", 8, expiry + seconds(5)));
  EXPECT_EQ(pending.count("p1", 8, expiry + seconds(5)), 1u);

  // A lost link: nothing sent so far counts, the answers still match.
  pending.link_lost();
  EXPECT_EQ(pending.count("p1", 8, expiry + seconds(5)), 0u);
  pending.add("p1", 8, expiry + seconds(6));
  EXPECT_TRUE(pending.take("p1", 8, expiry + seconds(7)));
  EXPECT_EQ(pending.count("p1", 8, expiry + seconds(7)), 1u);

  // Past the memory a report is forgotten: its answer matches nothing.
  EXPECT_FALSE(pending.take("p2", 7, t0 + tapir::arena::pending_report_memory));
}

// However many pairs are remembered, each report is forgotten once it is
// older than the memory, oldest of its pair first, whatever was sent around
// it (also on a clock read just before another thread's add).
TEST(pending_reports_test, reports_are_forgotten_by_their_own_age_across_pairs_and_lost_links) {
  using tapir::arena::pending_report_memory;
  pending_reports_t pending;
  const pending_reports_t::time_point_t t0{std::chrono::hours(1)};

  pending.add("a", 1, t0);
  pending.add("b", 1, t0 + seconds(10));
  pending.add("a", 1, t0 + seconds(20));
  pending.add("c", 1, t0 + seconds(5));  // sent last, on an earlier reading
  pending.link_lost();
  pending.add("d", 1, t0 + seconds(30));
  pending.link_lost();
  pending.add("d", 1, t0 + seconds(40));
  EXPECT_EQ(pending.count("d", 1, t0 + seconds(40)), 1u);

  // An answer of another pair forgets a's first report and c's.
  EXPECT_FALSE(pending.take("x", 1, t0 + pending_report_memory + seconds(5)));
  EXPECT_FALSE(pending.take("c", 1, t0 + pending_report_memory + seconds(5)));
  EXPECT_TRUE(pending.take("a", 1, t0 + pending_report_memory + seconds(6)));
  EXPECT_FALSE(pending.take("a", 1, t0 + pending_report_memory + seconds(6)));
  EXPECT_TRUE(pending.take("b", 1, t0 + pending_report_memory + seconds(9)));
  EXPECT_FALSE(pending.take("b", 1, t0 + pending_report_memory + seconds(9)));

  // A pair answered down to nothing starts afresh on its next report.
  pending.add("b", 1, t0 + pending_report_memory + seconds(9));
  EXPECT_EQ(pending.count("b", 1, t0 + pending_report_memory + seconds(9)), 1u);

  // d's two reports, sent on two links since lost, leave one by one.
  EXPECT_TRUE(pending.take("d", 1, t0 + pending_report_memory + seconds(25)));
  EXPECT_TRUE(pending.take("d", 1, t0 + pending_report_memory + seconds(25)));
  EXPECT_FALSE(pending.take("d", 1, t0 + pending_report_memory + seconds(25)));
}

// What happens next in a script, and what a match must come to.
enum class step_t {
  reported,   // a winning match is reported
  refused,    // a winning match is refused for the limit, nothing reported
  answer,     // the main server grants the oldest report not answered yet
  link_lost,  // the link to the main server drops
  expire,     // the reports sent so far outlive their lifetime unanswered
};

struct script_t {
  const char* name;
  std::uint32_t perday_cnt;
  std::vector<step_t> steps;
  std::uint32_t granted;  // the counter at the end
};

void PrintTo(const script_t& s, std::ostream* os) { *os << s.name; }

class pending_limit_test : public arena_fixture_t,
                           public ::testing::WithParamInterface<script_t> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(users->start());
    data->set_config(make_config());
    auto l = std::make_shared<client::center_user_login>();
    l->set_center_user_id("cu1");
    l->set_center_user_token("tok");
    l->set_ip("10.0.0.5");
    data->set_login(l);
    state().report_clock = [this] { return std::chrono::steady_clock::now() + clock_offset; };
  }

  // One winning match through the worker, up to its record.
  void play() {
    auto r = std::make_shared<arena::match_result>();
    r->mutable_user()->CopyFrom(*make_user());
    r->mutable_data()->CopyFrom(*make_match());
    users->on_single_data("10.0.0.5", r);
    ASSERT_TRUE(sent.wait_for("tapir_http.arena_record", ++matches));
  }

  std::size_t matches = 0;
  std::chrono::steady_clock::duration clock_offset{};
};

const char* const quota_text = "本活动周期您的领奖次数已达到上限！";

TEST_P(pending_limit_test, unanswered_reports_count_toward_the_limit) {
  const script_t& s = GetParam();
  auto activity = make_activity(7);
  activity->set_perday_cnt(s.perday_cnt);
  data->insert_activity(7, activity);

  std::size_t answered = 0;
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    SCOPED_TRACE(i);
    const auto reports_before = sent.of<arena::report_rewards_req>().size();
    switch (s.steps[i]) {
      case step_t::reported:
      case step_t::refused: {
        ASSERT_NO_FATAL_FAILURE(play());
        const bool reported = s.steps[i] == step_t::reported;
        EXPECT_EQ(sent.of<arena::report_rewards_req>().size(), reports_before + (reported ? 1 : 0));
        EXPECT_EQ(sent.of<arena::not_achieved>().back()->msg(), reported ? "" : quota_text);
        break;
      }
      case step_t::answer: {
        auto reports = sent.of<arena::report_rewards_req>();
        ASSERT_LT(answered, reports.size());
        auto ack = std::make_shared<arena::report_rewards_ack>();
        ack->mutable_ack()->CopyFrom(*reports[answered++]);
        users->on_rewards_granted(ack);
        break;
      }
      case step_t::link_lost:
        users->drop_pending_reports();
        break;
      case step_t::expire:
        clock_offset += pending_report_lifetime;
        break;
    }
  }
  EXPECT_EQ(state().prize_counter(arena::info::per_day).get("p1", 7), s.granted);
}

using S = step_t;

INSTANTIATE_TEST_SUITE_P(
    scripts, pending_limit_test,
    ::testing::Values(
        script_t{"second_match_before_the_answer", 1, {S::reported, S::refused}, 0},
        script_t{"answer_moves_the_report_to_the_count",
                 2,
                 {S::reported, S::answer, S::reported, S::refused, S::answer, S::refused},
                 2},
        script_t{"lost_link_drops_waiting_reports", 1, {S::reported, S::link_lost, S::reported}, 0},
        // The answer of a report dropped with the link matches nothing and is
        // granted all the same.
        script_t{"answer_without_a_waiting_report_still_counts",
                 2,
                 {S::reported, S::link_lost, S::answer, S::reported, S::refused},
                 1},
        // A late answer settles its own report, not the newer one still
        // waiting: the player is never reported past the limit.
        script_t{"late_answer_takes_its_own_report",
                 2,
                 {S::reported, S::expire, S::reported, S::answer, S::refused, S::answer,
                  S::refused},
                 2},
        script_t{"answer_after_a_lost_link_takes_the_report_sent_on_it",
                 2,
                 {S::reported, S::link_lost, S::reported, S::answer, S::refused, S::answer,
                  S::refused},
                 2}),
    [](const ::testing::TestParamInfo<script_t>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace arena_test
