// The writes made per match and per prize keep their prepared statements:
// every call still stores its own row, also after a change of the schema
// and after the file is opened again.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/db/db_fixture.h"

namespace {

using db_test::match_row;
using db_test::prize_row;
using db_test::stats_row;

class db_kept_statements : public db_test::db_fixture {
 protected:
  // One of each kept write; the rowids must be the rows' own.
  void write_each(const std::string& user, std::uint32_t n) {
    std::int64_t rowid = 0;
    EXPECT_TRUE(db_.insert_singledata(match_row(user, n), rowid));
    EXPECT_EQ(std::to_string(rowid), raw().one("select max(singledataid) from singledata"));
    EXPECT_TRUE(db_.insert_prizelog(prize_row(user, n), rowid));
    EXPECT_EQ(std::to_string(rowid), raw().one("select max(prizelogid) from prizelog"));
    EXPECT_TRUE(db_.replace_statistics(stats_row(user, 9, n)));
  }
};

TEST_F(db_kept_statements, every_call_writes_its_own_values) {
  for (std::uint32_t n = 1; n <= 3; ++n) write_each("p" + std::to_string(n), n);
  EXPECT_EQ(raw().rows("select user, time from singledata order by singledataid"),
            (std::vector<std::string>{"p1|1", "p2|2", "p3|3"}));
  EXPECT_EQ(raw().rows("select user, gamesid from prizelog order by prizelogid"),
            (std::vector<std::string>{"p1|1", "p2|2", "p3|3"}));
  EXPECT_EQ(raw().rows("select user, kills from usergamestatistics order by user"),
            (std::vector<std::string>{"p1|1", "p2|2", "p3|3"}));
  EXPECT_TRUE(log_.numbered().empty()) << log_.dump();
}

TEST_F(db_kept_statements, a_schema_changed_by_another_program_loses_no_row) {
  write_each("p1", 1);
  raw().exec("create table other(c integer)");
  write_each("p2", 2);
  raw().exec("drop table other");
  write_each("p3", 3);
  EXPECT_EQ(raw().one("select count(*) from singledata"), "3");
  EXPECT_EQ(raw().one("select count(*) from prizelog"), "3");
  EXPECT_EQ(raw().one("select count(*) from usergamestatistics"), "3");
  EXPECT_TRUE(log_.numbered().empty()) << log_.dump();
}

TEST_F(db_kept_statements, opening_again_closes_the_old_connection_and_goes_on) {
  write_each("p1", 1);
  ASSERT_TRUE(db_.open(path_));
  write_each("p2", 2);
  EXPECT_EQ(raw().one("select count(*) from singledata"), "2");
  EXPECT_EQ(raw().one("select count(*) from usergamestatistics"), "2");
  EXPECT_TRUE(log_.numbered().empty()) << log_.dump();
}

}  // namespace
