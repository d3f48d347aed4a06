// arena's start on a busy netbar's file: the main server answers the
// announcement with its activity list at once, and that list must meet the
// players' stored figures and the day of the last reset, or the reset missed
// while the service was down never runs.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "arena/business.h"
#include "arena/data_mgr.h"
#include "arena/day_boundary.h"
#include "arena/db/db.h"
#include "common.pb.h"
#include "framework/task/timing_task_service.h"
#include "over_watch.pb.h"
#include "tests/support/db_rows.h"
#include "tests/support/fake_peer.h"
#include "tests/support/log_capture.h"
#include "tests/support/local_time.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

std::shared_ptr<arena::statistics> figures(std::uint64_t activity, const std::string& player,
                                           std::uint32_t kills) {
  auto row = std::make_shared<arena::statistics>();
  row->set_user(player);
  row->set_gamesid(activity);
  row->set_kills(kills);
  return row;
}

TEST(start_order_test, the_first_list_meets_the_stored_figures_and_runs_the_missed_reset) {
  test_support::temp_dir_t dir("arena_start_order");
  test_support::log_capture_t logs;
  const std::string path = dir.file("arena.db");
  {
    // Wednesday evening's 8 kills beside a year of other activities' rows;
    // the last reset that ran was the one before Wednesday's.
    tapir::arena::db_t db(logs.callback());
    ASSERT_TRUE(db.open(path));
    ASSERT_TRUE(db.exec_once("BEGIN"));
    for (int i = 0; i < 20000; ++i) db.replace_statistics(figures(1000 + i % 400, "u" + std::to_string(i), 3));
    db.replace_statistics(figures(1, "p1", 8));
    ASSERT_TRUE(db.exec_once("COMMIT"));
    const std::int64_t two_days_ago = test_support::seconds_now() - 2 * 86400;
    ASSERT_TRUE(db.write_reset_date(tapir::arena::date_number(two_days_ago)));
  }

  test_support::fake_server_t main_server(22201);
  ASSERT_TRUE(main_server.listening());
  main_server.set_auto_reply([](const tapir::pb::message_ptr_t& m) -> tapir::pb::message_ptr_t {
    if (m->GetTypeName() != "session_type") return nullptr;
    auto list = std::make_shared<arena::activilys>();
    arena::info* a = list->add_infos();
    a->set_id(1);
    a->set_type(arena::info::per_day);
    a->set_style(arena::info::kill);
    a->set_target(10);
    return list;
  });

  tapir::arena::db_t db(logs.callback());
  ASSERT_TRUE(db.open(path));
  tapir::arena::data_mgr_t data(logs.callback(), &db);
  ASSERT_TRUE(data.load(dir.file("no_history.dat")));
  task::timing_task_service_t timing(logs.callback());
  tapir::arena::business_t business(logs.callback(), data, timing);
  ASSERT_TRUE(business.start());

  EXPECT_TRUE(test_support::wait_until(
      [&] { return logs.has(logger::info, "clear per day user prize..."); }, 10s))
      << logs.dump().substr(0, 4000);
  // Wednesday's kills went with Wednesday.
  EXPECT_TRUE(test_support::wait_until(
      [&] { return test_support::count_rows(path, "usergamestatistics where gamesid = 1") == 0; },
      10s));
  EXPECT_EQ(test_support::count_rows(path, "usergamestatistics"), 20000);
  business.stop();
}

}  // namespace
