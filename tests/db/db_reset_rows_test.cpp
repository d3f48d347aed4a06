// The daily reset's deletes: one transaction for every row, which holds the
// connection to itself and leaves every row as it was when it cannot commit.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "tests/db/db_fixture.h"
#include "tests/support/db_rows.h"

namespace {

using stats_ptr = std::shared_ptr<::arena::statistics>;

constexpr std::int64_t day = 86400;

class db_reset_rows : public db_test::db_fixture {
 protected:
  // players x activities 1 and 2 statistics rows, and matches 89 and 91
  // days old; the rows of activity 1 are the ones to delete.
  void SetUp() override {
    db_fixture::SetUp();
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    db_test::raw_db_t file = raw();
    file.exec("BEGIN");
    for (int i = 0; i < players; ++i) {
      const std::string user = "u" + std::to_string(i);
      for (int game : {1, 2})
        file.exec("insert into usergamestatistics(user, gamesid, kills) values('" + user + "', " +
                  std::to_string(game) + ", 3)");
      file.exec("insert into singledata(user, time) values('" + user + "', " +
                std::to_string(now - (i % 2 == 0 ? 89 : 91) * day) + ")");
      auto row = std::make_shared<::arena::statistics>();
      row->set_user(user);
      row->set_gamesid(1);
      to_delete.push_back(row);
    }
    file.exec("COMMIT");
  }

  std::string count(const std::string& where) {
    return raw().one("select count(*) from " + where);
  }

  static constexpr int players = 300;
  std::vector<stats_ptr> to_delete;
};

TEST_F(db_reset_rows, deletes_exactly_the_given_rows_and_the_old_matches_in_one_transaction) {
  const long long before = test_support::change_counter(path_);
  ASSERT_GE(before, 0);
  EXPECT_TRUE(db_.delete_reset_rows(to_delete));

  EXPECT_EQ(test_support::change_counter(path_), before + 1);
  EXPECT_EQ(count("usergamestatistics where gamesid = 1"), "0");
  EXPECT_EQ(count("usergamestatistics where gamesid = 2"), std::to_string(players));
  EXPECT_EQ(count("singledata"), std::to_string(players / 2));
  EXPECT_TRUE(log_.numbered().empty()) << log_.dump();
}

TEST_F(db_reset_rows, a_transaction_that_cannot_commit_keeps_every_row_and_says_so) {
  // Another program reads all along: the commit waits for it in vain.
  db_test::raw_db_t reader = raw();
  reader.exec("BEGIN");
  EXPECT_EQ(reader.one("select count(*) from usergamestatistics"), std::to_string(2 * players));
  EXPECT_TRUE(db_.delete_reset_rows(to_delete));
  reader.exec("COMMIT");

  EXPECT_EQ(count("usergamestatistics"), std::to_string(2 * players));
  EXPECT_EQ(count("singledata"), std::to_string(players));
  EXPECT_EQ(log_.numbered(),
            std::vector<std::string>{"5 delete reset rows error: database is locked; rolled back, "
                                     "table[usergamestatistics] rows[300] and table[singledata] "
                                     "old rows kept"});
  // The connection goes on serving.
  EXPECT_TRUE(db_.delete_reset_rows(to_delete));
  EXPECT_EQ(count("usergamestatistics"), std::to_string(players));
}

}  // namespace
