// Another program holds the database past the busy timeout (a browser's
// unsaved edit) while matches are judged, prizes granted and the day is
// reset: nothing waits for it, nothing is lost, and the limits hold during
// the hold and after a restart.

#include "arena_fixture.h"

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
  EXPECT_TRUE(logs.has(logger::info, "kept writes stored: rows[7]")) << logs.dump();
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

}  // namespace
}  // namespace arena_test
