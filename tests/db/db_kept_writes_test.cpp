// Another program holding the database past the busy timeout (a browser's
// unsaved edit): once the service runs, writes are kept in memory, in order,
// and stored when the lock goes; no write waits for it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/db/db_fixture.h"
#include "tests/support/db_lock.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using test_support::db_lock_t;

// A prize granted at 1700000000.
std::shared_ptr<::arena::prizelog> prize(const std::string& user, std::uint64_t gamesid) {
  return db_test::prize_row(user, gamesid, 1700000000);
}
using db_test::match_row;
const std::string kept_ending = "; kept for a later try";

class db_kept_writes : public db_test::db_fixture {
 protected:
  void SetUp() override {
    db_fixture::SetUp();
    db_.start_kept_writes();
  }
  void TearDown() override { db_.stop_kept_writes(); }

  // The line the storing thread writes for a file this connection cannot
  // write to.
  const std::string read_only_line =
      "kept writes error: attempt to write a readonly database; rows[1] kept for a later try";

  // One match kept behind another program's lock; the file turns read-only
  // for this connection as the lock goes, and the storing thread says so.
  void keep_a_match_on_a_read_only_file() {
    {
      db_lock_t lock(path_, db_lock_t::writers);
      ASSERT_TRUE(lock.held());
      ASSERT_TRUE(db_.insert_singledata(match_row("p1", 100), rowid_, "A-01"));
      ASSERT_TRUE(db_.exec_once("PRAGMA query_only = 1"));
    }
    ASSERT_TRUE(
        test_support::wait_until([&] { return log_.has(logger::error, read_only_line); }, 10s))
        << log_.dump();
  }

  bool all_stored() {
    return test_support::wait_until([&] { return db_.kept_writes() == 0; }, 20s);
  }

  std::vector<std::int64_t> fates_;
  std::int64_t rowid_ = -5;
};

TEST_F(db_kept_writes, writes_held_back_by_a_lock_are_kept_in_order_and_stored_once_it_goes) {
  db_lock_t lock(path_, db_lock_t::writers);
  ASSERT_TRUE(lock.held());

  // None of these waits for the lock: each returns with its row kept.
  ASSERT_TRUE(db_.insert_singledata(match_row("p1", 100), rowid_, "A-01"));
  EXPECT_EQ(rowid_, 0);
  ASSERT_TRUE(db_.replace_statistics(db_test::stats_row("p1", 5, 12)));
  ASSERT_TRUE(db_.insert_prizelog(prize("p1", 5), rowid_, "cola",
                                  [&](std::int64_t id) { fates_.push_back(id); }));
  EXPECT_EQ(rowid_, 0);
  // The grant clears the player's figures: the later write wins on disk.
  ASSERT_TRUE(db_.replace_statistics(db_test::stats_row("p1", 5, 0)));
  EXPECT_EQ(db_.kept_writes(), 4u);
  EXPECT_TRUE(fates_.empty());

  // Readers go on meanwhile, and count the kept match.
  std::vector<std::int64_t> times;
  ASSERT_TRUE(db_.select_singledata(
      [&](const std::shared_ptr<::arena::singledata>& m) { times.push_back(m->time()); }, 0, 200));
  EXPECT_EQ(times, std::vector<std::int64_t>{100});
  // Nothing is stored while the lock lasts, however long.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(db_.kept_writes(), 4u);

  lock.release();
  ASSERT_TRUE(all_stored());
  EXPECT_EQ(raw().rows("select user, time from singledata"), std::vector<std::string>{"p1|100"});
  EXPECT_EQ(raw().rows("select user, gamesid, kills from usergamestatistics"),
            std::vector<std::string>{"p1|5|0"});
  EXPECT_EQ(raw().rows("select singledataid from singledata"), std::vector<std::string>{"1"});
  EXPECT_EQ(raw().rows("select prizelogid, user from prizelog"), std::vector<std::string>{"1|p1"});
  EXPECT_EQ(fates_, std::vector<std::int64_t>{1});

  // One line per kept row, the engine's reason first; one when all is stored.
  EXPECT_EQ(log_.numbered(),
            (std::vector<std::string>{
                "5 insert class std::shared_ptr<class arena::singledata> error: database is "
                "locked; table[singledata] user[p1] computer_name[A-01] time[100]" + kept_ending,
                "5 replace class std::shared_ptr<class arena::statistics> error: database is "
                "locked; table[usergamestatistics] user[p1] gamesid[5]" + kept_ending,
                "5 insert class std::shared_ptr<class arena::prizelog> error: database is locked; "
                "table[prizelog] user[p1] gamesid[5] rewards_name[cola] obtaintime[1700000000]" +
                    kept_ending,
                "5 replace class std::shared_ptr<class arena::statistics> error: database is "
                "locked; table[usergamestatistics] user[p1] gamesid[5]" + kept_ending,
                "2 kept writes stored: rows[4]"}));

  // With nothing kept, a write goes straight to the file again.
  ASSERT_TRUE(db_.insert_prizelog(prize("p2", 5), rowid_));
  EXPECT_EQ(rowid_, 2);
}

TEST_F(db_kept_writes, the_daily_reset_keeps_its_place_among_the_writes) {
  ASSERT_TRUE(db_.replace_statistics(db_test::stats_row("p1", 5, 8)));
  ASSERT_TRUE(db_.insert_singledata(match_row("old", 1000), rowid_));
  {
    db_lock_t lock(path_, db_lock_t::writers);
    ASSERT_TRUE(lock.held());
    ASSERT_TRUE(db_.replace_statistics(db_test::stats_row("p1", 5, 9)));
    ASSERT_TRUE(db_.delete_reset_rows({db_test::stats_row("p1", 5, 0)}));
    ASSERT_TRUE(db_.replace_statistics(db_test::stats_row("p1", 7, 2)));
    EXPECT_EQ(db_.kept_writes(), 3u);
  }
  ASSERT_TRUE(all_stored());
  // Yesterday's figures are gone; what followed the reset is there.
  EXPECT_EQ(raw().rows("select user, gamesid, kills from usergamestatistics"),
            std::vector<std::string>{"p1|7|2"});
  EXPECT_EQ(raw().one("select count(*) from singledata"), "0");
  EXPECT_EQ(log_.count(logger::error,
                       "delete reset rows error: database is locked; "
                       "table[usergamestatistics] rows[1] and table[singledata] old rows" +
                           kept_ending),
            1u)
      << log_.dump();
}

TEST_F(db_kept_writes, past_the_limit_a_write_is_lost_with_its_line_but_prizes_and_the_reset_are_kept) {
  test_support::log_capture_t log;
  tapir::arena::db_t db(log.callback(), 2);
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  ASSERT_TRUE(db.open(path_));
  db.start_kept_writes();
  {
    db_lock_t lock(path_, db_lock_t::writers);
    ASSERT_TRUE(lock.held());
    // Recent matches: the reset trims only those older than 90 days.
    for (std::int64_t t : {now - 3, now - 2, now - 1})
      ASSERT_TRUE(db.insert_singledata(match_row("p", t), rowid_));
    ASSERT_TRUE(db.insert_prizelog(prize("p", 5), rowid_, "cola",
                                   [&](std::int64_t id) { fates_.push_back(id); }));
    ASSERT_TRUE(db.delete_reset_rows({}));
    EXPECT_EQ(db.kept_writes(), 4u);
    EXPECT_TRUE(fates_.empty());
  }
  EXPECT_TRUE(log.has(logger::error,
                      "insert class std::shared_ptr<class arena::singledata> error: database is "
                      "locked; table[singledata] user[p] computer_name[] time[" +
                          std::to_string(now - 1) + "]; not kept, kept "
                      "writes full[2]"))
      << log.dump();
  ASSERT_TRUE(test_support::wait_until([&] { return db.kept_writes() == 0; }, 20s));
  EXPECT_EQ(raw().rows("select time from singledata"),
            (std::vector<std::string>{std::to_string(now - 3), std::to_string(now - 2)}));
  EXPECT_EQ(raw().one("select count(*) from prizelog"), "1");
  EXPECT_EQ(fates_, std::vector<std::int64_t>{1});
  db.stop_kept_writes();
}

TEST_F(db_kept_writes, at_stop_what_is_kept_is_tried_once_more_and_the_rest_named) {
  {
    db_lock_t lock(path_, db_lock_t::writers);
    ASSERT_TRUE(lock.held());
    ASSERT_TRUE(db_.insert_singledata(match_row("p1", 100), rowid_, "A-01"));
    // The lock goes while the stop waits for it.
    lock.release_after(300ms);
    db_.stop_kept_writes();
  }
  EXPECT_EQ(raw().rows("select user from singledata"), std::vector<std::string>{"p1"});

  db_.start_kept_writes();
  db_lock_t lock(path_, db_lock_t::writers);
  ASSERT_TRUE(lock.held());
  ASSERT_TRUE(db_.insert_prizelog(prize("p2", 5), rowid_, "cola",
                                  [&](std::int64_t id) { fates_.push_back(id); }));
  db_.stop_kept_writes();
  EXPECT_EQ(fates_, std::vector<std::int64_t>{-1});
  EXPECT_EQ(db_.kept_writes(), 0u);
  EXPECT_TRUE(log_.has(logger::error,
                       "insert class std::shared_ptr<class arena::prizelog> error: database is "
                       "locked; table[prizelog] user[p2] gamesid[5] rewards_name[cola] "
                       "obtaintime[1700000000]; not stored at stop"))
      << log_.dump();
}

TEST_F(db_kept_writes, a_write_refused_for_good_is_not_kept) {
  db_lock_t lock(path_, db_lock_t::writers);
  ASSERT_TRUE(lock.held());
  // A prize without a player breaks the table's NOT NULL, lock or no lock;
  // the engine still says "locked" first, so it is kept and dropped later.
  ASSERT_TRUE(db_.insert_prizelog(prize("", 5), rowid_, "cola",
                                  [&](std::int64_t id) { fates_.push_back(id); }));
  ASSERT_TRUE(db_.insert_singledata(match_row("p1", 100), rowid_));
  lock.release();
  ASSERT_TRUE(all_stored());
  EXPECT_EQ(fates_, std::vector<std::int64_t>{-1});
  EXPECT_EQ(raw().rows("select user from singledata"), std::vector<std::string>{"p1"});
  EXPECT_EQ(raw().one("select count(*) from prizelog"), "0");
  EXPECT_EQ(log_.count(logger::error,
                       "insert class std::shared_ptr<class arena::prizelog> error: NOT NULL "
                       "constraint failed: prizelog.user; table[prizelog] user[] gamesid[5] "
                       "rewards_name[cola] obtaintime[1700000000]"),
            1u)
      << log_.dump();
  // Only the row that reached the file counts as stored.
  EXPECT_TRUE(log_.has(logger::info, "kept writes stored: rows[1]")) << log_.dump();
}

TEST_F(db_kept_writes, a_fate_that_raises_is_logged_and_its_row_stored_once) {
  bool raised = false;
  {
    db_lock_t lock(path_, db_lock_t::writers);
    ASSERT_TRUE(lock.held());
    ASSERT_TRUE(db_.insert_prizelog(prize("p1", 5), rowid_, "cola", [&](std::int64_t id) {
      fates_.push_back(id);
      if (!raised) {
        raised = true;
        throw std::bad_alloc();
      }
    }));
  }
  ASSERT_TRUE(all_stored());
  // Two more tries of the storing thread: nothing is stored again.
  std::this_thread::sleep_for(2200ms);
  EXPECT_EQ(raw().one("select count(*) from prizelog"), "1");
  EXPECT_EQ(fates_, std::vector<std::int64_t>{1});
  EXPECT_TRUE(log_.has_prefix(logger::error, "kept writes error: std::bad_alloc")) << log_.dump();
}

TEST_F(db_kept_writes, a_database_that_takes_no_writes_for_another_reason_says_why_once) {
  keep_a_match_on_a_read_only_file();
  if (HasFatalFailure()) return;
  // A write that joins the kept ones meanwhile carries the reason, not the
  // lock's.
  ASSERT_TRUE(db_.insert_singledata(match_row("p2", 101), rowid_, "A-02"));
  EXPECT_TRUE(log_.has_prefix(logger::error,
                              "insert class std::shared_ptr<class arena::singledata> error: "
                              "attempt to write a readonly database; table[singledata] user[p2]"))
      << log_.dump();
  std::this_thread::sleep_for(2200ms);
  EXPECT_EQ(log_.count(logger::error, read_only_line), 1u) << log_.dump();
  EXPECT_EQ(db_.kept_writes(), 2u);

  ASSERT_TRUE(db_.exec_once("PRAGMA query_only = 0"));
  ASSERT_TRUE(all_stored());
  EXPECT_EQ(raw().rows("select user from singledata"), (std::vector<std::string>{"p1", "p2"}));
}

// Tries that meet another program's lock in between do not make the reason
// new again: read-only, held, read-only says it once.
TEST_F(db_kept_writes, a_lock_between_two_refusals_for_the_same_reason_says_it_once) {
  keep_a_match_on_a_read_only_file();
  if (HasFatalFailure()) return;
  {
    db_lock_t lock(path_, db_lock_t::writers);
    ASSERT_TRUE(lock.held());
    ASSERT_TRUE(db_.exec_once("PRAGMA query_only = 0"));
    std::this_thread::sleep_for(2200ms);  // tries that meet the lock
    ASSERT_TRUE(db_.exec_once("PRAGMA query_only = 1"));
  }
  std::this_thread::sleep_for(2200ms);  // tries on the read-only file again
  EXPECT_EQ(log_.count(logger::error, read_only_line), 1u) << log_.dump();
  EXPECT_EQ(db_.kept_writes(), 1u);

  ASSERT_TRUE(db_.exec_once("PRAGMA query_only = 0"));
  ASSERT_TRUE(all_stored());
  EXPECT_EQ(raw().rows("select user from singledata"), std::vector<std::string>{"p1"});
}

TEST_F(db_kept_writes, a_select_refused_by_a_lock_on_readers_is_tried_again_outside_the_engine) {
  db_lock_t lock(path_);
  ASSERT_TRUE(lock.held());
  lock.release_after(500ms);
  std::size_t rows = 0;
  ASSERT_TRUE(db_.insert_singledata(match_row("p1", 100), rowid_));
  EXPECT_TRUE(db_.select_singledata([&](const std::shared_ptr<::arena::singledata>&) { ++rows; },
                                    0, 200));
  EXPECT_EQ(rows, 1u);
}

}  // namespace
