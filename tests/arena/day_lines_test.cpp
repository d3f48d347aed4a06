// The day's table as a start finds it after a hand edit or a damaged file:
// each line that cannot be trusted is dropped with one line in the log, and
// what is read never clears figures before their period ends, never keeps
// them past it and never lets a prize past its limit. The lines arena
// writes itself always read back whole.

#include "day_fixture.h"

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/db_rows.h"

namespace arena_test {
namespace {

class day_lines_test : public day_boundary_test {
 protected:
  std::vector<std::string> day_rows_errors() const {
    static const std::string prefix = "select day rows error: ";
    std::vector<std::string> out;
    for (const auto& line : logs.lines()) {
      if (line.first == logger::error && line.second.compare(0, prefix.size(), prefix) == 0)
        out.push_back(line.second);
    }
    return out;
  }
  // The kinds of line the table holds now, read through a connection of
  // its own.
  std::set<int> kinds_stored() {
    std::set<int> kinds;
    for (int kind = 0; kind <= 6; ++kind) {
      if (test_support::count_rows(dir.file("arena.db"),
                                   "dayreset where kind = " + std::to_string(kind)) > 0)
        kinds.insert(kind);
    }
    return kinds;
  }
};

// An odd table: the statements that make it from the one arena stored, the
// day (of March 2024) the service starts again on, and what its line in the
// log names.
struct odd_table_t {
  const char* name;
  std::vector<const char*> sql;
  int start_day;
  const char* named;
};

void PrintTo(const odd_table_t& c, std::ostream* os) { *os << c.name; }

constexpr int thursday = 14;
constexpr int friday = 15;

// W is id 2, D id 1. The table holds both (reset on the 13th), the day's
// place (prize row 2 of 2), the week's and its own day.
const odd_table_t odd_tables[] = {
    {"day_0", {"update dayreset set value = 0 where kind = 0 and id = 2"}, thursday,
     "kind[0] id[2] day[0] not a date"},
    {"negative_day", {"update dayreset set value = -20240313 where kind = 0 and id = 2"}, thursday,
     "kind[0] id[2] day[-20240313] not a date"},
    {"text_in_the_day", {"update dayreset set value = '2024-03-13' where kind = 0 and id = 2"},
     thursday, "kind[0] id[2] not a number"},
    // 19700102 + 2^32: cut to 32 bits it would read as long ago.
    {"day_past_32_bits", {"update dayreset set value = 4314667398 where kind = 0 and id = 2"},
     thursday, "kind[0] id[2] day[4314667398] not a date"},
    {"day_after_the_headers", {"update dayreset set value = 20240315 where kind = 0 and id = 1"},
     friday, "kind[0] id[1] day[20240315] after the header's day[20240313]"},
    // A type no reset would ever clear.
    {"type_9", {"update dayreset set type = 9 where kind = 0 and id = 1"}, friday,
     "kind[0] id[1] type[9] not known"},
    {"text_in_the_type", {"update dayreset set type = 'per_day' where kind = 0 and id = 1"}, friday,
     "kind[0] id[1] not a number"},
    // The table made again without its key; W's second line would have it
    // reset on New Year's day: its week over.
    {"two_lines_for_one_activity",
     {"alter table dayreset rename to kept",
      "create table dayreset (kind integer not null, id integer not null, "
      "type integer not null default 0, value integer not null default 0)",
      "insert into dayreset select * from kept", "drop table kept",
      "insert into dayreset select kind, id, type, 20240101 from dayreset "
      "where kind = 0 and id = 2"},
     thursday, "kind[0] id[2] twice"},
    // Taken as it is, Thursday's prize would not count toward Thursday.
    {"day_place_ahead_of_the_prizes", {"update dayreset set value = 999999 where kind = 1"},
     thursday, "kind[1] id[0] prize row[999999] past the prize log's next[3]"},
    // A place found by the prizes' times naming a prize stamped in
    // microseconds: a day so far ahead has no calendar date.
    {"place_naming_a_stamp_past_the_calendar",
     {"update dayreset set type = 20240314, id = 3 where kind = 1",
      "update prizelog set obtaintime = obtaintime * 1000000 where prizelogid = 2"},
     thursday, "kind[1] id[3] stamped from[20240314] not the day of prize row[2]"},
    {"table_written_for_another_day", {"update dayreset set value = 20240312 where kind = 3"},
     thursday,
     "table[dayreset] day[20240312] is not the header's day[20240313]; read as a file without "
     "it"},
    {"a_view_in_its_place",
     {"alter table dayreset rename to kept", "create view dayreset as select * from kept"},
     thursday, "table[dayreset] shape[view:kind,id,type,value]; read as a file without it"},
    {"an_extra_column", {"alter table dayreset add column note text"}, thursday,
     "table[dayreset] shape[table:kind,id,type,value,note]; read as a file without it"},
};

class odd_day_lines_test : public day_lines_test,
                           public ::testing::WithParamInterface<odd_table_t> {};

TEST_P(odd_day_lines_test, a_start_drops_what_it_cannot_trust_and_stays_safe) {
  const odd_table_t& c = GetParam();
  // Wednesday: W 6 kills of its week; D a prize and 8 kills, both gone with
  // the 23:58 reset.
  use_clock(local_time(2024, 3, 13, 20, 0, 0));
  state().set_last_reset(clock);
  state().replace_activities_at(list({daily(), weekly()}), clock);
  ASSERT_FALSE(kills(weekly(), 6));
  ASSERT_FALSE(kills(daily(), 8));
  grant(1);
  state().daily_reset_at(local_time(2024, 3, 13, 23, 58, 0));
  // Thursday: D a prize and 4 kills.
  clock = local_time(2024, 3, 14, 10, 0, 0);
  grant(1);
  ASSERT_FALSE(kills(daily(), 4));
  ASSERT_EQ(kinds_stored(), (std::set<int>{0, 1, 2, 3}));

  for (const char* sql : c.sql) ASSERT_TRUE(db->exec_once(sql)) << sql;
  logs.clear();
  restart_on(local_time(2024, 3, c.start_day, 12, 0, 0));
  state().replace_activities_at(list({daily(), weekly()}), clock);

  const auto errors = day_rows_errors();
  EXPECT_EQ(errors.size(), 1u) << logs.dump();
  if (!errors.empty()) {
    EXPECT_NE(errors[0].find(c.named), std::string::npos) << errors[0];
  }
  EXPECT_EQ(kills_of(2), 6u) << "W's week cleared before its end";
  // D's Thursday: its own on Thursday, gone with Thursday's 23:58.
  const bool thursday_over = c.start_day == friday;
  EXPECT_EQ(kills_of(1), thursday_over ? 0u : 4u);
  EXPECT_EQ(count(arena::info::per_day, 1), thursday_over ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(day_lines, odd_day_lines_test, ::testing::ValuesIn(odd_tables),
                         [](const ::testing::TestParamInfo<odd_table_t>& info) {
                           return std::string(info.param.name);
                         });

// Every kind of line arena writes (an owed correction of a range left out
// of Sunday's reset, the week's place, the 23:58 reached before the list)
// reads back at the next start.
TEST_F(day_lines_test, the_lines_arena_writes_read_back_whole) {
  // Open at any time a match is judged (judgements read the real clock).
  auto range = make_activity(7);
  range->set_type(arena::info::range);
  range->set_start_time(0);
  range->set_stop_time(local_time(2100, 1, 1, 0, 0, 0));
  const auto all = list({daily(), weekly(), range});
  std::set<int> kinds;
  const auto restart_reading_back = [&](std::int64_t now) {
    const auto stored = kinds_stored();
    kinds.insert(stored.begin(), stored.end());
    restart_on(now);
    EXPECT_TRUE(day_rows_errors().empty()) << logs.dump();
  };

  // Saturday: matches, prizes, the 23:58 reset.
  use_clock(local_time(2024, 3, 16, 20, 0, 0));
  state().set_last_reset(clock);
  state().replace_activities_at(all, clock);
  ASSERT_FALSE(kills(daily(), 8));
  ASSERT_FALSE(kills(weekly(), 6));
  ASSERT_FALSE(kills(range, 5));
  grant(1);
  state().daily_reset_at(local_time(2024, 3, 16, 23, 58, 0));
  clock = local_time(2024, 3, 17, 10, 0, 0);
  grant(1);
  ASSERT_FALSE(kills(daily(), 4));
  restart_reading_back(local_time(2024, 3, 17, 12, 0, 0));
  state().replace_activities_at(all, clock);

  // Monday: Sunday's 23:58 reached before the list, the week's reset
  // without the range.
  restart_reading_back(local_time(2024, 3, 18, 10, 0, 0));
  restart_reading_back(local_time(2024, 3, 18, 10, 5, 0));
  state().replace_activities_at(list({daily(), weekly()}), clock);
  grant(1);
  ASSERT_FALSE(kills(weekly(), 2));

  // The clock set back two days at a start, a prize on it, two more starts.
  restart_reading_back(local_time(2024, 3, 16, 10, 0, 0));
  grant(1);
  restart_reading_back(local_time(2024, 3, 16, 11, 0, 0));
  state().replace_activities_at(all, clock);
  restart_reading_back(local_time(2024, 3, 16, 12, 0, 0));
  EXPECT_EQ(kinds, (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace arena_test
