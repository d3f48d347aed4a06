// Round trips through the three tables, with the stored columns checked in
// the raw file.

#include <gtest/gtest.h>

#include <ctime>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "tests/db/db_fixture.h"

namespace {

using prize_ptr = std::shared_ptr<::arena::prizelog>;
using match_ptr = std::shared_ptr<::arena::singledata>;
using stats_ptr = std::shared_ptr<::arena::statistics>;

// Runs the three tables of db_t through round trips and compares each select's output with what
// the raw file holds. The make_* helpers build the protobuf rows, and the db_tables fixture
// collects each select into a vector, failing the test when the select returns false. The tests
// cover row ids, signed storage of unsigned fields, NULL for empty text, the open interval of
// select_singledata, the ninety-day trim and the swapped wins and header_img_id columns. They also
// check quoting in deletes, one log line per refused statement or throwing callback, and that the
// connection keeps working afterwards.
prize_ptr make_prize(const std::string& user, std::uint64_t gamesid, std::int64_t when,
                     const std::string& computer) {
  auto p = std::make_shared<::arena::prizelog>();
  p->set_gamesid(gamesid);
  p->set_user(user);
  p->set_obtaintime(when);
  p->set_computernumber(computer);
  return p;
}

match_ptr make_match(const std::string& user, std::int64_t time) {
  auto m = std::make_shared<::arena::singledata>();
  m->set_user_name(user);
  m->set_time(time);
  return m;
}

stats_ptr make_stats(const std::string& user, std::uint64_t gamesid) {
  auto s = std::make_shared<::arena::statistics>();
  s->set_user(user);
  s->set_gamesid(gamesid);
  return s;
}

class db_tables : public db_test::db_fixture {
 protected:
  // Gathers every prize row in delivery order. A false return from the select records a test
  // failure but still returns what was gathered.
  std::vector<prize_ptr> prizes() {
    std::vector<prize_ptr> out;
    EXPECT_TRUE(db_.select_prizelog([&](const prize_ptr& p) { out.push_back(p); }));
    return out;
  }
  std::vector<match_ptr> matches(std::int64_t after, std::int64_t before) {
    std::vector<match_ptr> out;
    EXPECT_TRUE(db_.select_singledata([&](const match_ptr& m) { out.push_back(m); }, after, before));
    return out;
  }
  std::vector<stats_ptr> stats() {
    std::vector<stats_ptr> out;
    EXPECT_TRUE(db_.select_statistics([&](const stats_ptr& s) { out.push_back(s); }));
    return out;
  }
};

TEST_F(db_tables, prizelog_round_trip) {
  std::int64_t rowid = 0;
  // The gamesid 0x8000000000000005 is 2^63+5, which does not fit a signed 64-bit column. SQLite
  // keeps its bit pattern and shows -2^63+5 = -9223372036854775803, and the select turns it back
  // into the unsigned value.
  ASSERT_TRUE(db_.insert_prizelog(make_prize("alice", 0x8000000000000005ull, 1700000000, "pc-7"),
                                  rowid));
  EXPECT_EQ(rowid, 1);
  // obtaintime -1 shows that negative times are kept, and the empty computer number is stored as
  // NULL, which raw rows prints as NULL.
  ASSERT_TRUE(db_.insert_prizelog(make_prize("bob", 9, -1, ""), rowid));
  EXPECT_EQ(rowid, 2);

  EXPECT_EQ(raw().rows("select * from prizelog"),
            (std::vector<std::string>{"1|-9223372036854775803|alice|1700000000|pc-7",
                                      "2|9|bob|-1|NULL"}));

  auto rows = prizes();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->id(), 1u);
  EXPECT_EQ(rows[0]->gamesid(), 0x8000000000000005ull);
  EXPECT_EQ(rows[0]->user(), "alice");
  EXPECT_EQ(rows[0]->obtaintime(), 1700000000);
  EXPECT_EQ(rows[0]->computernumber(), "pc-7");
  // A NULL computer number arrives present and empty.
  EXPECT_TRUE(rows[1]->has_computernumber());
  EXPECT_EQ(rows[1]->computernumber(), "");
  EXPECT_TRUE(rows[1]->has_id() && rows[1]->has_gamesid() && rows[1]->has_user() &&
              rows[1]->has_obtaintime());

  // An empty player name binds as NULL: the row is refused and absorbed, the
  // call still succeeds and reports no row id (never another row's). The
  // line carries the engine's own reason.
  rowid = -1;
  EXPECT_TRUE(db_.insert_prizelog(make_prize("", 1, 1, "pc"), rowid, "gift"));
  EXPECT_EQ(rowid, 0);
  EXPECT_EQ(prizes().size(), 2u);
  EXPECT_EQ(log_.numbered(),
            std::vector<std::string>{
                "5 insert class std::shared_ptr<class arena::prizelog> error: NOT NULL constraint "
                "failed: prizelog.user; table[prizelog] user[] gamesid[1] rewards_name[gift] "
                "obtaintime[1]"});
}

TEST_F(db_tables, singledata_round_trip) {
  auto m = make_match("carol", 1234);
  m->set_is_valid(true);
  m->set_map_name("\xe5\x9c\xb0\xe5\x9b\xbe");  // UTF-8 passes byte for byte
  m->set_state_info(::arena::singledata::draw);
  m->set_pvp_type_info(::arena::singledata::rank);
  m->set_start_time(-100);
  // 1<<40 = 1099511627776 exceeds 32 bits, so start and stop times are kept as full 64-bit values.
  m->set_stop_time(1LL << 40);
  // 4294967295 appears in the file as -1, its 32-bit pattern read as signed, yet it reads back
  // unchanged. A contribution with all 64 bits set is stored as -1 in the same way.
  m->set_duration_time(4294967295u);
  m->set_is_best(true);
  m->set_kills(11);
  m->set_bekills(12);
  m->set_continuoues(13);
  m->set_contribution(0xFFFFFFFFFFFFFFFFull);
  std::int64_t rowid = 0;
  ASSERT_TRUE(db_.insert_singledata(m, rowid));
  EXPECT_EQ(rowid, 1);

  // state_info and pvp_type_info are stored as enum numbers (draw and rank both show 2 here), and
  // the booleans are stored as 1.
  EXPECT_EQ(raw().one("select singledataid, user, is_valid, map_name, state_info, pvp_type_info, "
                      "start_time, stop_time, duration_time, best_over_all, kills, bekills, "
                      "continuoues, time, contribution from singledata"),
            "1|carol|1|\xe5\x9c\xb0\xe5\x9b\xbe|2|2|-100|1099511627776|-1|1|11|12|13|1234|-1");

  auto rows = matches(0, 2000);
  ASSERT_EQ(rows.size(), 1u);
  // The expected message is the inserted one plus the row id, so equal serializations mean every
  // set field came back unchanged.
  auto expected = *m;
  expected.set_id(1);
  EXPECT_EQ(rows[0]->SerializeAsString(), expected.SerializeAsString());
  EXPECT_EQ(rows[0]->duration_time(), 4294967295u);

  // Defaults: an unset match stores its enum numbers (pvp_type unset is
  // invalid, 3) and an empty map name as NULL, read back as present and "".
  ASSERT_TRUE(db_.insert_singledata(make_match("dave", 1500), rowid));
  EXPECT_EQ(raw().one("select map_name, state_info, pvp_type_info, is_valid from singledata "
                      "where user = 'dave'"),
            "NULL|0|3|0");
  rows = matches(1499, 1501);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0]->has_map_name());
  EXPECT_EQ(rows[0]->pvp_type_info(), ::arena::singledata::invalid);

  // No name: not stored.
  rowid = -1;
  // An empty user name is not stored. The call still returns true, rowid becomes 0, and the count
  // stays at 2.
  EXPECT_TRUE(db_.insert_singledata(make_match("", 1600), rowid));
  EXPECT_EQ(rowid, 0);
  EXPECT_EQ(raw().one("select count(*) from singledata"), "2");
}

TEST_F(db_tables, singledata_interval_excludes_both_ends) {
  std::int64_t rowid = 0;
  // Times sit at and just beyond each bound, so 100 and 200 must be dropped along with 99 and 201.
  for (std::int64_t t : {99, 100, 101, 150, 199, 200, 201}) {
    ASSERT_TRUE(db_.insert_singledata(make_match("p" + std::to_string(t), t), rowid));
  }
  std::vector<std::int64_t> times;
  for (const auto& m : matches(100, 200)) times.push_back(m->time());
  EXPECT_EQ(times, (std::vector<std::int64_t>{101, 150, 199}));
  // Reversed bounds match nothing, and the select still succeeds.
  EXPECT_TRUE(matches(200, 100).empty());
}

TEST_F(db_tables, stored_enum_outside_its_values_passes_unchanged) {
  std::int64_t rowid = 0;
  ASSERT_TRUE(db_.insert_singledata(make_match("eve", 5), rowid));
  // The value 9 is written directly into the file, so the select meets an enum number outside the
  // declared values.
  raw().exec("update singledata set state_info = 9");
  auto rows = matches(0, 10);
  ASSERT_EQ(rows.size(), 1u);
  // Field 4 as varint 9 goes out on the wire whatever the build.
  EXPECT_NE(rows[0]->SerializeAsString().find(std::string("\x20\x09", 2)), std::string::npos);
#ifdef NDEBUG
  EXPECT_EQ(static_cast<int>(rows[0]->state_info()), 9);
#endif
}

TEST_F(db_tables, delete_old_singledata_keeps_ninety_days) {
  const std::int64_t now = std::time(nullptr);
  // 7776000 seconds is 90 × 86400, so the rows 60 seconds on either side of this limit show where
  // the trim's boundary falls.
  const std::int64_t limit = now - 7776000;
  std::int64_t rowid = 0;
  ASSERT_TRUE(db_.insert_singledata(make_match("older", limit - 60), rowid));
  ASSERT_TRUE(db_.insert_singledata(make_match("newer", limit + 60), rowid));
  ASSERT_TRUE(db_.insert_singledata(make_match("today", now), rowid));
  ASSERT_TRUE(db_.delete_old_singledata());
  EXPECT_EQ(raw().rows("select user from singledata order by time"),
            (std::vector<std::string>{"newer", "today"}));
}

TEST_F(db_tables, statistics_columns_wins_and_header_img_id_are_swapped) {
  // The gamesid 2^63+1 is stored as -9223372036854775807, and continue_fail 4294967295 is stored
  // as -1.
  auto s = make_stats("frank", 0x8000000000000001ull);
  s->set_duration_times(1);
  s->set_best_of_all(2);
  s->set_kills(3);
  s->set_bekills(4);
  s->set_continuoues(5);
  s->set_continue_win(6);
  s->set_continue_fail(4294967295u);
  s->set_header_img_id(7);
  s->set_wins(3);
  ASSERT_TRUE(db_.replace_statistics(s));

  // The column named wins holds header_img_id and the other way round; files
  // in use rely on it.
  EXPECT_EQ(raw().one("select wins, header_img_id, continue_fail, gamesid from "
                      "usergamestatistics"),
            "7|3|-1|-9223372036854775807");

  auto rows = stats();
  ASSERT_EQ(rows.size(), 1u);
  // The select maps the swapped columns back, so the reread message is byte-identical to the one
  // written.
  EXPECT_EQ(rows[0]->SerializeAsString(), s->SerializeAsString());
  EXPECT_EQ(rows[0]->header_img_id(), 7u);
  EXPECT_EQ(rows[0]->wins(), 3u);

  // A second replace of the same player and activity overwrites the row.
  s->set_kills(30);
  // replace keys on player and activity, so this second call overwrites the row instead of adding
  // one.
  ASSERT_TRUE(db_.replace_statistics(s));
  rows = stats();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->kills(), 30u);

  // No name: stored with the column's default, the empty text.
  ASSERT_TRUE(db_.replace_statistics(make_stats("", 1)));
  EXPECT_EQ(raw().one("select typeof(user), length(user) from usergamestatistics where gamesid "
                      "= 1"),
            "text|0");
}

TEST_F(db_tables, delete_statistics_removes_exactly_one_row) {
  // These names contain quotes and SQL fragments. Any name read as SQL instead of as a bound value
  // would change the counts below or empty prizelog.
  const std::string tricky[] = {"o'brien", "x' or '1'='1", "a'; delete from prizelog; --", ""};
  for (const auto& user : tricky) {
    for (std::uint64_t game : {1, 2}) ASSERT_TRUE(db_.replace_statistics(make_stats(user, game)));
  }
  ASSERT_TRUE(db_.replace_statistics(make_stats("plain", 1)));
  std::int64_t rowid = 0;
  ASSERT_TRUE(db_.insert_prizelog(make_prize("plain", 1, 1, "pc"), rowid));

  // Four names times two activities, plus plain's row, give 9 rows, and each delete must remove
  // exactly one.
  std::size_t left = 2 * std::size(tricky) + 1;
  for (const auto& user : tricky) {
    ASSERT_TRUE(db_.delete_statistics(make_stats(user, 1)));
    --left;
    EXPECT_EQ(raw().one("select count(*) from usergamestatistics"), std::to_string(left)) << user;
    bool other_game_kept = false;
    // The activity 2 row of the same name must survive, which shows the delete matches on both
    // user and gamesid.
    for (const auto& row : stats()) other_game_kept |= row->user() == user && row->gamesid() == 2;
    EXPECT_TRUE(other_game_kept) << user;
  }
  ASSERT_TRUE(db_.delete_statistics(make_stats("plain", 1)));
  EXPECT_EQ(raw().one("select count(*) from usergamestatistics where user = 'plain'"), "0");

  // An activity id at or above 2^63 is stored as a negative integer; the
  // delete still finds it.
  ASSERT_TRUE(db_.replace_statistics(make_stats("big", 0xFFFFFFFFFFFFFFFFull)));
  ASSERT_TRUE(db_.delete_statistics(make_stats("big", 0xFFFFFFFFFFFFFFFFull)));
  EXPECT_EQ(raw().one("select count(*) from usergamestatistics where user = 'big'"), "0");
  EXPECT_EQ(raw().one("select count(*) from prizelog"), "1");
}

TEST_F(db_tables, refused_statements_change_nothing_and_each_writes_its_line) {
  std::int64_t rowid = 0;
  ASSERT_TRUE(db_.insert_prizelog(make_prize("kept", 1, 1, "pc"), rowid));
  // Another program drops the tables underneath the open connection. The
  // next statement sees the change at once, not only on a later try.
  raw().exec("drop table singledata; drop table usergamestatistics");
  std::vector<stats_ptr> read;
  EXPECT_FALSE(db_.select_statistics([&](const stats_ptr& s) { read.push_back(s); }));

  // A refused insert reports no row id, never another row's.
  rowid = -1;
  EXPECT_TRUE(db_.insert_singledata(make_match("p", 1), rowid, "pc-1"));
  EXPECT_EQ(rowid, 0);
  // The insert, the replace and both deletes still return true because refused writes are
  // absorbed. Only the selects report false.
  EXPECT_TRUE(db_.replace_statistics(make_stats("p", 1)));
  EXPECT_TRUE(db_.delete_statistics(make_stats("p", 1)));
  EXPECT_TRUE(db_.delete_old_singledata());
  EXPECT_FALSE(db_.select_singledata([&](const match_ptr&) { ADD_FAILURE(); }, 0, 10));
  EXPECT_TRUE(read.empty());
  // One line per refused statement (the trim names a cut-off of its own
  // clock).
  const auto lines = log_.numbered();
  // There are six lines: one for each of the two selects, the insert, the replace and the two
  // deletes.
  ASSERT_EQ(lines.size(), 6u) << log_.dump();
  EXPECT_EQ(lines[0],
            "5 select class arena::statistics error: no such table: usergamestatistics; "
            "table[usergamestatistics]");
  EXPECT_EQ(lines[1],
            "5 insert class std::shared_ptr<class arena::singledata> error: no such table: "
            "singledata; table[singledata] user[p] computer_name[pc-1] time[1]");
  EXPECT_EQ(lines[2],
            "5 replace class std::shared_ptr<class arena::statistics> error: no such table: "
            "usergamestatistics; table[usergamestatistics] user[p] gamesid[1]");
  EXPECT_EQ(lines[3],
            "5 delete class std::shared_ptr<class arena::statistics> error: no such table: "
            "usergamestatistics; table[usergamestatistics] user[p] gamesid[1]");
  // Only the prefix is compared, because the cut-off comes from the delete's own clock reading.
  EXPECT_EQ(lines[4].rfind("5 delete class std::shared_ptr<class arena::singledata> error: no "
                           "such table: singledata; table[singledata] older_than[",
                           0),
            0u);
  EXPECT_EQ(lines[5],
            "5 select class arena::singledata error: no such table: singledata; "
            "table[singledata] after[0] before[10]");

  // The connection goes on serving what is still there.
  ASSERT_TRUE(db_.insert_prizelog(make_prize("later", 1, 2, "pc"), rowid));
  EXPECT_EQ(rowid, 2);
  EXPECT_EQ(prizes().size(), 2u);
}

TEST_F(db_tables, exception_from_a_callback_is_logged_with_the_operation) {
  std::int64_t rowid = 0;
  ASSERT_TRUE(db_.insert_prizelog(make_prize("a", 1, 1, "pc"), rowid));
  ASSERT_TRUE(db_.insert_prizelog(make_prize("b", 1, 1, "pc"), rowid));
  ASSERT_TRUE(db_.insert_singledata(make_match("a", 5), rowid));
  ASSERT_TRUE(db_.replace_statistics(make_stats("a", 1)));

  int seen = 0;
  // The exception on the first row ends the select, so only one of the two prize rows reaches the
  // callback.
  EXPECT_FALSE(db_.select_prizelog([&](const prize_ptr&) {
    ++seen;
    throw std::runtime_error("boom");
  }));
  EXPECT_EQ(seen, 1);  // the rows before the failure were delivered
  EXPECT_FALSE(db_.select_singledata([](const match_ptr&) { throw std::runtime_error("m"); },
                                     0, 10));
  EXPECT_FALSE(db_.select_statistics([](const stats_ptr&) { throw std::runtime_error("s"); }));
  // Each line gives the operation, the message type and the exception's what() text, with no table
  // details.
  EXPECT_EQ(log_.numbered(), (std::vector<std::string>{
                              "5 select class arena::prizelog error: boom",
                              "5 select class arena::singledata error: m",
                              "5 select class arena::statistics error: s",
                          }));
  // The connection is still usable afterwards.
  EXPECT_EQ(prizes().size(), 2u);
}

}  // namespace
