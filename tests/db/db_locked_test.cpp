// Another program's lock on the file: the database object waits for it,
// up to its busy timeout, before a statement counts as refused.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/db/db_fixture.h"
#include "tests/support/db_lock.h"

namespace {

using namespace std::chrono_literals;

// Each test starts with one prize already stored, so the next insert gets rowid 2.
class db_locked : public db_test::db_fixture {
 protected:
  void SetUp() override {
    db_fixture::SetUp();
    auto prize = std::make_shared<::arena::prizelog>();
    prize->set_user("before");
    prize->set_gamesid(1);
    std::int64_t rowid = 0;
    ASSERT_TRUE(db_.insert_prizelog(prize, rowid));
  }
};

TEST_F(db_locked, a_short_lock_is_waited_for_by_reads_and_writes) {
  // The 500 ms lock below must end well inside the busy timeout.
  static_assert(tapir::arena::db_busy_timeout >= 2s, "the lock below must be shorter");
  struct op_case {
    const char* name;
    std::function<bool(tapir::arena::db_t&)> run;
    const char* check;  // counts the rows the operation left or found
    const char* expected;
  };
  std::size_t selected = 0;
  // All cases share one database: the insert leaves two prizes, and the select then visits both,
  // so selected ends at 2.
  const std::vector<op_case> cases = {
      {"insert",
       [](tapir::arena::db_t& db) {
         auto prize = std::make_shared<::arena::prizelog>();
         prize->set_user("during");
         prize->set_gamesid(2);
         std::int64_t rowid = 0;
         return db.insert_prizelog(prize, rowid) && rowid == 2;
       },
       "select count(*) from prizelog", "2"},
      {"replace",
       [](tapir::arena::db_t& db) {
         auto stats = std::make_shared<::arena::statistics>();
         stats->set_user("during");
         stats->set_gamesid(2);
         return db.replace_statistics(stats);
       },
       "select count(*) from usergamestatistics", "1"},
      {"select",
       [&](tapir::arena::db_t& db) {
         return db.select_prizelog([&](const std::shared_ptr<::arena::prizelog>&) { ++selected; });
       },
       "select count(*) from prizelog", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lock is taken with its default mode.
    test_support::db_lock_t lock(path_);
    ASSERT_TRUE(lock.held());
    // The lock goes during the call, so the operation waits for it rather than failing.
    lock.release_after(500ms);
    EXPECT_TRUE(c.run(db_));
    EXPECT_EQ(raw().one(c.check), c.expected);
  }
  EXPECT_EQ(selected, 2u);
  EXPECT_TRUE(log_.numbered().empty()) << log_.dump();
}

// The lock is never released, so the select gives up after the busy timeout and writes one level-5
// line naming its time range.
TEST_F(db_locked, a_select_refused_by_a_lock_that_stays_writes_its_line) {
  test_support::db_lock_t lock(path_);
  ASSERT_TRUE(lock.held());
  std::size_t rows = 0;
  EXPECT_FALSE(db_.select_singledata([&](const std::shared_ptr<::arena::singledata>&) { ++rows; },
                                     100, 200));
  EXPECT_EQ(rows, 0u);
  EXPECT_EQ(log_.numbered(),
            std::vector<std::string>{"5 select class arena::singledata error: database is locked; "
                                     "table[singledata] after[100] before[200]"});
}

}  // namespace
