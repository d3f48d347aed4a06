#pragma once

// The day's boundary tests' fixture: a user_msg_t over a real file, with
// the day's clock injected, sample activities and restarts over the file.

#include "arena_fixture.h"

#include <atomic>

#include "arena/day_boundary.h"
#include "client.pb.h"
#include "framework/task/daily_at.h"

namespace arena_test {

using test_support::local_time;

inline constexpr std::int64_t at_2358 = 86280;

class day_boundary_test : public arena_fixture_t {
 protected:
  // 1: 10 kills a day, 3 prizes a day; 2: 10 kills a week.
  std::shared_ptr<arena::info> daily() {
    auto a = make_activity(1);
    a->set_perday_cnt(3);
    return a;
  }
  std::shared_ptr<arena::info> weekly() {
    auto a = make_activity(2);
    a->set_type(arena::info::per_week);
    a->set_perday_cnt(3);
    return a;
  }
  tapir::arena::user_msg_t::activity_list_t list(
      const std::vector<std::shared_ptr<arena::info>>& activities) {
    tapir::arena::user_msg_t::activity_list_t out;
    for (const auto& a : activities) out.emplace_back(a->id(), a);
    return out;
  }

  // The service stops and starts again at now over the same file: what
  // start loads before the worker.
  void restart_at(std::int64_t now) {
    users.reset();
    data.reset();
    db.reset();
    db = std::make_unique<tapir::arena::db_t>(log);
    ASSERT_TRUE(db->open(dir.file("arena.db")));
    data = std::make_unique<tapir::arena::data_mgr_t>(log, db.get());
    ASSERT_TRUE(data->load(dir.file("no_history.dat")));
    make_users();
    state().load_stored(now);
  }

  // The service stops and starts again with its clock at now.
  void restart_on(std::int64_t now) {
    restart_at(now);
    use_clock(now);
  }
  // A case of a table of cases starts afresh at now: no figures, an empty
  // day's table and the header's day date.
  void start_afresh(const char* date, std::int64_t now) {
    restart_on(now);
    ASSERT_TRUE(db->exec_once("delete from usergamestatistics"));
    ASSERT_TRUE(db->exec_once("delete from dayreset"));
    ASSERT_TRUE(db->exec_once(std::string("PRAGMA user_version = ") + date));
    restart_on(now);
  }
  // p1's kills in the activity, as arena holds them.
  std::uint32_t kills_of(std::uint64_t activity) {
    auto record = record_of(activity, "p1");
    return record ? record->kills() : 0;
  }

  bool kills(const std::shared_ptr<arena::info>& activity, std::uint32_t n) {
    tapir_http::arena_record record;
    return judge(activity, make_user(), make_match(n), record);
  }

  void add_prize(std::uint64_t activity, std::int64_t when) {
    auto row = std::make_shared<arena::prizelog>();
    row->set_gamesid(activity);
    row->set_user("p1");
    row->set_obtaintime(when);
    ASSERT_TRUE(data->add_prize_log(row, "prize"));
  }
  std::uint32_t count(arena::info::activily_type type, std::uint64_t activity) {
    return state().prize_counter(type).get("p1", activity);
  }

  // Grants and the worker read the day from clock.
  void use_clock(std::int64_t now) {
    clock = now;
    state().day_clock = [this] { return clock.load(); };
  }
  void grant(std::uint64_t activity) {
    auto ack = std::make_shared<arena::report_rewards_ack>();
    ack->mutable_ack()->set_activily_id(activity);
    ack->mutable_ack()->set_arena_user("p1");
    ack->mutable_ack()->set_computer_num("12");
    users->on_rewards_granted(ack);
  }
  // A match of p1 through the worker, judged when its record is sent.
  void play(std::uint32_t kills) {
    auto result = std::make_shared<arena::match_result>();
    result->mutable_user()->CopyFrom(*make_user());
    result->mutable_data()->CopyFrom(*make_match(kills));
    const std::size_t judged = sent.of<tapir_http::arena_record>().size();
    users->on_single_data("10.0.0.5", result);
    ASSERT_TRUE(sent.wait_for("tapir_http.arena_record", judged + 1));
  }
  std::size_t day_resets() { return logs.count(logger::info, "clear per day user prize..."); }

  std::atomic<std::int64_t> clock{0};
};

}  // namespace arena_test
