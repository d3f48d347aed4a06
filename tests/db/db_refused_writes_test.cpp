// Writes the engine refuses are absorbed but never silent: one error line
// each, with the engine's reason and what identifies the lost row. A full
// disk is played by the engine's own page limit on the database's connection.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/db/db_fixture.h"

namespace {

std::shared_ptr<::arena::prizelog> make_prize(const std::string& user, std::uint64_t gamesid,
                                              std::int64_t when, const std::string& computer) {
  auto p = std::make_shared<::arena::prizelog>();
  p->set_gamesid(gamesid);
  p->set_user(user);
  p->set_obtaintime(when);
  p->set_computernumber(computer);
  return p;
}

std::shared_ptr<::arena::singledata> make_match(const std::string& user, std::int64_t time,
                                                const std::string& map) {
  auto m = std::make_shared<::arena::singledata>();
  m->set_user_name(user);
  m->set_time(time);
  m->set_map_name(map);
  return m;
}

std::shared_ptr<::arena::statistics> make_stats(const std::string& user, std::uint64_t gamesid) {
  auto s = std::make_shared<::arena::statistics>();
  s->set_user(user);
  s->set_gamesid(gamesid);
  s->set_kills(3);
  return s;
}

// Too big for the room left in any page: such a row always needs new pages.
const std::string bulky(8000, 'b');
// A key too long to sit in an index page (the statistics table's key holds
// the player name), so it also needs a page of its own.
const std::string long_player(1200, 'u');

class db_refused_writes : public db_test::db_fixture {
 protected:
  // The database may not grow beyond the pages it holds now (the engine
  // never sets the limit below them).
  void fill_disk() { ASSERT_TRUE(db_.exec_once("PRAGMA max_page_count = 1")); }
  void free_disk() { ASSERT_TRUE(db_.exec_once("PRAGMA max_page_count = 1073741823")); }

  std::int64_t rowid_ = 0;
};

TEST_F(db_refused_writes, full_disk_logs_each_lost_row_and_writes_resume_with_space) {
  struct write_case {
    const char* name;
    std::function<bool()> write;
    std::string line;  // the error line while the disk is full
    const char* stored;  // counts the row in the file
  };
  const std::vector<write_case> cases = {
      {"prize",
       [&] { return db_.insert_prizelog(make_prize("p1", 7, 1700000000, bulky), rowid_, "10 coins"); },
       "5 insert class std::shared_ptr<class arena::prizelog> error: database or disk is full; "
       "table[prizelog] user[p1] gamesid[7] rewards_name[10 coins] obtaintime[1700000000]",
       "select count(*) from prizelog"},
      {"match",
       [&] { return db_.insert_singledata(make_match("p2", 1700000001, bulky), rowid_, "A-07"); },
       "5 insert class std::shared_ptr<class arena::singledata> error: database or disk is full; "
       "table[singledata] user[p2] computer_name[A-07] time[1700000001]",
       "select count(*) from singledata"},
      {"statistics",
       [&] { return db_.replace_statistics(make_stats(long_player, 9)); },
       "5 replace class std::shared_ptr<class arena::statistics> error: database or disk is "
       "full; table[usergamestatistics] user[" + long_player + "] gamesid[9]",
       "select count(*) from usergamestatistics"},
  };

  fill_disk();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    rowid_ = -1;
    // Absorbed: the operation still succeeds, but says what was lost.
    EXPECT_TRUE(c.write());
    EXPECT_EQ(log_.numbered(), std::vector<std::string>{c.line});
    EXPECT_EQ(raw().one(c.stored), "0");
  }

  free_disk();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    EXPECT_TRUE(c.write());
    EXPECT_TRUE(log_.numbered().empty()) << log_.dump();
    EXPECT_EQ(raw().one(c.stored), "1");
  }
}

TEST_F(db_refused_writes, deletes_refused_under_another_programs_write_lock_are_logged) {
  ASSERT_TRUE(db_.replace_statistics(make_stats("p1", 9)));
  ASSERT_TRUE(db_.insert_singledata(make_match("p1", 1, "map"), rowid_, "pc"));
  ASSERT_TRUE(log_.numbered().empty()) << log_.dump();

  {
    db_test::raw_db_t other(path_);
    other.exec("BEGIN IMMEDIATE");
    const std::int64_t earliest = static_cast<std::int64_t>(std::time(nullptr)) - 7776000;
    EXPECT_TRUE(db_.delete_statistics(make_stats("p1", 9)));
    EXPECT_TRUE(db_.delete_old_singledata());
    const std::int64_t latest = static_cast<std::int64_t>(std::time(nullptr)) - 7776000;

    const auto lines = log_.numbered();
    ASSERT_EQ(lines.size(), 2u) << log_.dump();
    EXPECT_EQ(lines[0],
              "5 delete class std::shared_ptr<class arena::statistics> error: database is locked; "
              "table[usergamestatistics] user[p1] gamesid[9]");
    // The cut-off is the operation's own clock reading, 90 days back.
    const std::string head =
        "5 delete class std::shared_ptr<class arena::singledata> error: database is locked; "
        "table[singledata] older_than[";
    ASSERT_EQ(lines[1].compare(0, head.size(), head), 0) << lines[1];
    ASSERT_EQ(lines[1].back(), ']');
    const std::int64_t cut_off = std::stoll(lines[1].substr(head.size()));
    EXPECT_GE(cut_off, earliest);
    EXPECT_LE(cut_off, latest);
    other.exec("ROLLBACK");
  }
  EXPECT_EQ(raw().one("select count(*) from usergamestatistics"), "1");
  EXPECT_EQ(raw().one("select count(*) from singledata"), "1");

  // The lock is gone: the same deletes run, silently.
  log_.clear();
  EXPECT_TRUE(db_.delete_statistics(make_stats("p1", 9)));
  EXPECT_TRUE(db_.delete_old_singledata());
  EXPECT_TRUE(log_.numbered().empty()) << log_.dump();
  EXPECT_EQ(raw().one("select count(*) from usergamestatistics"), "0");
  EXPECT_EQ(raw().one("select count(*) from singledata"), "0");
}

}  // namespace
