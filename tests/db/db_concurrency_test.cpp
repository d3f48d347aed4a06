// One connection shared by several threads, as in the running service.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "tests/db/db_fixture.h"

namespace {

class db_concurrency : public db_test::db_fixture {};

// Four threads each insert 20 rows: even ones into prizelog, odd ones into singledata. A fifth
// thread keeps replacing statistics rows on the same connection, and every returned rowid must
// point at the row with that thread's user.
TEST_F(db_concurrency, each_insert_gets_its_own_rowid) {
  constexpr int threads = 4;
  constexpr int per_thread = 20;
  // rowid -> (user, obtaintime) as each inserting thread saw it
  std::vector<std::vector<std::pair<std::int64_t, std::string>>> seen(threads);
  std::atomic<bool> stop{false};

  // Statistics replaces move the connection's last insert rowid too.
  std::thread replacer([&] {
    std::uint64_t n = 0;
    while (!stop) {
      auto s = std::make_shared<::arena::statistics>();
      s->set_user("r");
      // Cycling over 50 game ids makes later replaces overwrite existing rows.
      s->set_gamesid(n++ % 50);
      db_.replace_statistics(s);
    }
  });
  std::vector<std::thread> inserters;
  for (int t = 0; t < threads; ++t) {
    // t is captured by value because the loop variable moves on.
    inserters.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        std::string user = "t" + std::to_string(t) + "-" + std::to_string(i);
        std::int64_t rowid = 0;
        if (t % 2 == 0) {
          auto p = std::make_shared<::arena::prizelog>();
          p->set_user(user);
          p->set_gamesid(t);
          EXPECT_TRUE(db_.insert_prizelog(p, rowid));
        } else {
          auto m = std::make_shared<::arena::singledata>();
          m->set_user_name(user);
          m->set_time(1000 + i);
          EXPECT_TRUE(db_.insert_singledata(m, rowid));
        }
        // Only thread t writes seen[t], so it needs no lock.
        seen[t].emplace_back(rowid, user);
      }
    });
  }
  for (auto& th : inserters) th.join();
  // The replacer stops only after all inserters are done, so its replaces overlap every insert.
  stop = true;
  replacer.join();

  std::map<std::int64_t, std::string> prize_rows;
  db_.select_prizelog([&](const std::shared_ptr<::arena::prizelog>& p) {
    prize_rows[static_cast<std::int64_t>(p->id())] = p->user();
  });
  std::map<std::int64_t, std::string> match_rows;
  db_.select_singledata(
      [&](const std::shared_ptr<::arena::singledata>& m) { match_rows[m->id()] = m->user_name(); },
      0, 1000000);
  // Two threads at 20 rows each give 40 rows per table.
  ASSERT_EQ(prize_rows.size(), std::size_t(threads / 2 * per_thread));
  ASSERT_EQ(match_rows.size(), std::size_t(threads / 2 * per_thread));

  for (int t = 0; t < threads; ++t) {
    const auto& rows = t % 2 == 0 ? prize_rows : match_rows;
    for (const auto& [rowid, user] : seen[t]) {
      auto it = rows.find(rowid);
      ASSERT_NE(it, rows.end()) << user << " got rowid " << rowid;
      EXPECT_EQ(it->second, user) << "rowid " << rowid;
    }
  }
  // No numbered error line may appear.
  EXPECT_TRUE(log_.numbered().empty());
}

// Two threads keep sending inserts that the engine refuses, while the main thread selects 200
// stored rows 30 times; each select must still count all 200.
TEST_F(db_concurrency, refusals_on_other_threads_do_not_cut_a_select_short) {
  constexpr int stored = 200;
  // A recursive query stores players p1 to p200, all at time 10, inside the 0..100 range selected
  // below.
  raw().exec("with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
             std::to_string(stored) + ") insert into singledata(user, time) select 'p' || i, 10 from n");

  std::atomic<bool> stop{false};
  std::vector<std::thread> spoilers;
  for (int t = 0; t < 2; ++t) {
    spoilers.emplace_back([&] {
      // A match without a name is refused by the engine, every time.
      auto nameless = std::make_shared<::arena::singledata>();
      while (!stop) {
        std::int64_t ignored = 0;
        db_.insert_singledata(nameless, ignored);
      }
    });
  }
  for (int round = 0; round < 30; ++round) {
    int rows = 0;
    EXPECT_TRUE(db_.select_singledata(
        [&](const std::shared_ptr<::arena::singledata>&) { ++rows; }, 0, 100));
    EXPECT_EQ(rows, stored) << "round " << round;
  }
  stop = true;
  for (auto& th : spoilers) th.join();
}

}  // namespace
