// Another program holds the database past the busy timeout (a browser's
// unsaved edit) while matches are judged, prizes granted and the day is
// reset: nothing waits for it, nothing is lost, and the limits hold during
// the hold and after a restart.

#include "arena_fixture.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/support/db_lock.h"
#include "tests/support/wait.h"

namespace arena_test {
namespace {

using namespace std::chrono_literals;
using test_support::db_lock_t;

class held_database_test : public arena_fixture_t {
 protected:
  held_database_test() {
    db->start_kept_writes();
    data->set_config(make_config());
  }
  ~held_database_test() override { db->stop_kept_writes(); }

  std::string db_path() { return dir.file("arena.db"); }

  void grant(std::uint64_t activity, const std::string& player = "p1") {
    auto ack = std::make_shared<arena::report_rewards_ack>();
    ack->mutable_ack()->set_activily_id(activity);
    ack->mutable_ack()->set_arena_user(player);
    ack->mutable_ack()->set_computer_num("12");
    users->on_rewards_granted(ack);
  }

  bool all_stored() {
    return test_support::wait_until([&] { return db->kept_writes() == 0; }, 20s);
  }

  // What a restart reads: a fresh connection and data manager over the file.
  struct restarted_t {
    explicit restarted_t(const std::string& path) : db(logs.callback()), data(logs.callback(), &db) {
      opened = db.open(path) && data.load(path + ".no-history");
    }
    logs_t logs;
    tapir::arena::db_t db;
    tapir::arena::data_mgr_t data;
    bool opened = false;
  };
};

TEST_F(held_database_test, judged_and_granted_while_held_stored_in_order_once_it_goes) {
  auto activity = make_activity(5);
  activity->set_perday_cnt(2);
  data->insert_activity(5, activity);
  users->rebuild_prize_counts();

  db_lock_t lock(db_path(), db_lock_t::writers);
  ASSERT_TRUE(lock.held());
  // The judgement and the grant finish with the lock still held.
  tapir_http::arena_record record;
  ASSERT_TRUE(data->add_single_data(make_match(), "12"));
  ASSERT_TRUE(judge(activity, make_user(), make_match(), record));
  grant(5);
  EXPECT_EQ(db->kept_writes(), 4u);  // match, statistics, prize, cleared statistics
  // A new activity list recounts from the prize log: the kept prize counts.
  users->rebuild_prize_counts();
  EXPECT_EQ(state().prize_counter(arena::info::per_day).get("p1", 5), 1u);
  ASSERT_TRUE(judge(activity, make_user(), make_match(), record));
  grant(5);
  users->rebuild_prize_counts();
  EXPECT_EQ(state().prize_counter(arena::info::per_day).get("p1", 5), 2u);
  EXPECT_FALSE(judge(activity, make_user(), make_match(), record));

  lock.release();
  ASSERT_TRUE(all_stored());
  restarted_t restart(db_path());
  ASSERT_TRUE(restart.opened) << restart.logs.dump();
  std::vector<std::uint64_t> ids;
  restart.data.for_each_prize_log(
      [&](std::uint64_t id, const std::shared_ptr<arena::prizelog>& row) {
        EXPECT_EQ(row->id(), id);
        ids.push_back(id);
      });
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2}));
  // The kept rows took their ids in the running service too.
  ids.clear();
  data->for_each_prize_log(
      [&](std::uint64_t id, const std::shared_ptr<arena::prizelog>&) { ids.push_back(id); });
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2}));
  // The last write of the player's figures is the one on disk: the second
  // grant's cleared record (the third match was refused before adding up).
  auto rows = restart.data.statistics_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->kills(), 0u);
  // Seven rows, and the day's table once: the first list after the
  // activity's first figures notes its type.
  EXPECT_TRUE(logs.has(logger::info, "kept writes stored: rows[8]")) << logs.dump();
}

TEST_F(held_database_test, a_reset_held_back_is_stored_and_the_next_day_starts_from_zero) {
  auto activity = make_activity(5);
  data->insert_activity(5, activity);
  tapir_http::arena_record record;
  // 8 of the 10 kills the activity asks for.
  ASSERT_FALSE(judge(activity, make_user(), make_match(8), record));
  ASSERT_EQ(stored_statistics().size(), 1u);

  {
    db_lock_t lock(db_path(), db_lock_t::writers);
    ASSERT_TRUE(lock.held());
    // Today's reset is due: yesterday's ran, and an activity list has come.
    const std::int64_t now = seconds_now();
    state().set_last_reset(now - 86400);
    {
      std::lock_guard<std::mutex> day(state().day.mutex);
      state().day.activities_arrived = true;
    }
    users->daily_reset(now);
    EXPECT_EQ(record_of(5, "p1")->kills(), 0u);
  }
  ASSERT_TRUE(all_stored());
  EXPECT_TRUE(stored_statistics().empty());

  // The next day: yesterday's 8 kills are not back, so 2 more do not pass;
  // and the day of the reset is kept with it.
  restarted_t restart(db_path());
  ASSERT_TRUE(restart.opened) << restart.logs.dump();
  EXPECT_TRUE(restart.data.statistics_rows().empty());
  std::int32_t date = 0;
  ASSERT_TRUE(restart.db.read_reset_date(date));
  EXPECT_NE(date, 0);
}

// Aborts the test binary when nothing has moved on for the whole limit (a
// wait in a circle fails instead of hanging), however long a slow build
// takes for the whole run, unless disarmed.
class watchdog_t {
 public:
  watchdog_t(std::chrono::seconds limit, const char* what)
      : thread_([this, limit, what] {
          std::unique_lock<std::mutex> lock(mutex_);
          for (;;) {
            const std::uint64_t seen = steps_;
            if (!done_.wait_for(lock, limit, [&] { return disarmed_ || steps_ != seen; })) {
              std::fprintf(stderr, "no progress for %llds: %s\n",
                           static_cast<long long>(limit.count()), what);
              std::abort();
            }
            if (disarmed_) return;
          }
        }) {}
  ~watchdog_t() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      disarmed_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

  // Something waited for has happened.
  void progress() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++steps_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::uint64_t steps_ = 0;
  bool disarmed_ = false;
  std::thread thread_;
};

// The three paths that share the connection and the prize log meet: kept
// prize rows stored (and their rows filed under their ids) once the hold
// goes, recounts as often as activity lists can come, judgements walking
// the activities and writing statistics. None may wait for another in a
// circle.
TEST_F(held_database_test, storing_after_a_hold_recounts_and_judgements_never_wait_in_a_circle) {
  for (std::uint32_t id : {5u, 6u, 7u}) {
    auto activity = make_activity(id);
    activity->set_perday_cnt(100000);
    data->insert_activity(id, activity);
  }
  // A grant that waits in a circle never finishes; a slow build only takes
  // long for the whole run.
  watchdog_t watchdog(std::chrono::seconds(60), "kept writes, recount and judgement deadlocked");

  std::atomic<bool> done{false};
  std::atomic<int> recounts{0};
  std::atomic<int> judgements{0};
  std::thread recount;
  std::thread judge_loop;
  // Ends both loops on every way out of the test.
  struct joiner_t {
    std::atomic<bool>& done;
    std::thread& a;
    std::thread& b;
    ~joiner_t() {
      done = true;
      if (a.joinable()) a.join();
      if (b.joinable()) b.join();
    }
  } joiner{done, recount, judge_loop};
  recount = std::thread([&] {
    while (!done) {
      const auto start = std::chrono::steady_clock::now();
      users->rebuild_prize_counts();
      ++recounts;
      // A list at a time, as they come over the main server's link: the
      // recount holds the day's lock, and grants get it in between. Resting
      // as long as the recount took leaves it free half the time, however
      // slow the build.
      std::this_thread::sleep_for(
          std::max<std::chrono::steady_clock::duration>(std::chrono::steady_clock::now() - start, 1ms));
    }
  });
  judge_loop = std::thread([&] {
    auto user = make_user("p2");
    auto match = make_match(3);
    while (!done) {
      // The worker's walk: the activity table held, statistics written.
      data->for_each_activity([&](std::uint64_t, const std::shared_ptr<arena::info>& activity) {
        tapir_http::arena_record record;
        auto holder = std::make_shared<arena::statistics>();
        state().judge_activity(activity, user, match, holder, user->ip(), record.add_infos());
      });
      ++judgements;
      // A match at a time, as the worker takes them: the recount's walk gets
      // the activity table in between.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });

  constexpr int rounds = 4;
  constexpr int grants_per_round = 300;
  for (int round = 0; round < rounds; ++round) {
    {
      // The judgements write now and then: the other program gets its lock
      // between two of them.
      std::unique_ptr<db_lock_t> lock;
      ASSERT_TRUE(test_support::wait_until(
          [&] {
            lock = std::make_unique<db_lock_t>(db_path(), db_lock_t::writers);
            return lock->held();
          },
          10s));
      for (int i = 0; i < grants_per_round; ++i) {
        grant(5 + i % 3, "p" + std::to_string(i % 20));
        watchdog.progress();
      }
    }
    ASSERT_TRUE(all_stored()) << logs.dump();
    watchdog.progress();
  }
  const int recounts_then = recounts;
  const int judgements_then = judgements;
  ASSERT_TRUE(test_support::wait_until(
      [&] { return recounts > recounts_then && judgements > judgements_then; }, 20s));
  done = true;
  recount.join();
  judge_loop.join();

  // Every kept prize took its row id, each once.
  std::set<std::uint64_t> ids;
  std::size_t rows = 0;
  data->for_each_prize_log([&](std::uint64_t id, const std::shared_ptr<arena::prizelog>& row) {
    EXPECT_EQ(row->id(), id);
    ids.insert(id);
    ++rows;
  });
  EXPECT_EQ(rows, static_cast<std::size_t>(rounds * grants_per_round));
  EXPECT_EQ(ids.size(), rows);
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(*ids.rbegin(), static_cast<std::uint64_t>(rounds * grants_per_round));
}

}  // namespace
}  // namespace arena_test
