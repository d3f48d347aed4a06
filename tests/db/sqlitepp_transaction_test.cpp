// A transaction holds the connection from begin to end: another thread's
// statement on the same connection waits for it, and is neither committed
// nor rolled back with it.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "arena/db/sqlitepp.h"
#include "arena/db/transaction.h"
#include "tests/db/raw_db.h"
#include "tests/support/temp_dir.h"

namespace {

class sqlitepp_transaction : public ::testing::Test {
 protected:
  void SetUp() override {
    db_test::raw_db_t(path_).exec("create table t(a integer)");
    session_.open(path_);
  }
  void insert(int a) {
    sqlitepp::statement st(session_);
    st << "insert into t values(:a)", sqlitepp::make_use(static_cast<long long>(a));
    st.step();
    ASSERT_FALSE(st.failed()) << st.error();
  }
  std::string rows() { return db_test::raw_db_t(path_).one("select group_concat(a) from t"); }

  test_support::temp_dir_t dir_{"sqlitepp_tx"};
  std::string path_ = dir_.file("t.db");
  sqlitepp::session session_;
};

TEST_F(sqlitepp_transaction, commits_or_rolls_back_at_its_end) {
  {
    sqlitepp::transaction tx(session_);
    ASSERT_TRUE(tx.active());
    insert(1);
    EXPECT_TRUE(tx.commit());
    EXPECT_FALSE(tx.active());
  }
  {
    sqlitepp::transaction tx(session_);
    insert(2);
  }  // no commit
  EXPECT_FALSE(session_.in_transaction());
  EXPECT_EQ(rows(), "1");
}

TEST_F(sqlitepp_transaction, another_threads_statement_waits_and_outlives_a_rollback) {
  std::promise<void> begun;
  std::thread owner([&] {
    sqlitepp::transaction tx(session_);
    insert(1);
    begun.set_value();
    // Between its statements the transaction is idle, but keeps the
    // connection: the other thread's insert may not slip in here.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });  // rolled back
  begun.get_future().wait();
  insert(2);
  owner.join();
  EXPECT_EQ(rows(), "2");
}

}  // namespace
