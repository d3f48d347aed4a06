// A database that cannot grow (the engine's page limit stands for a full
// disk): judgement, reports and prize notices go on, every lost row is
// logged with what identifies it, and rows are stored again once there is
// room.

#include <string>

#include "arena_fixture.h"
#include "client.pb.h"

namespace arena_test {
namespace {

// Too big for the room left in any page: such a row always needs new pages.
const std::string bulky(8000, 'b');

class full_disk_test : public arena_fixture_t {
 protected:
  void SetUp() override {
    ASSERT_TRUE(users->start());
    data->set_config(make_config());
    data->insert_activity(5, make_activity(5));
    auto l = std::make_shared<client::center_user_login>();
    l->set_center_user_id("cu1");
    l->set_center_user_token("tok");
    l->set_ip("10.0.0.5");
    data->set_login(l);
  }

  // The engine never sets the limit below the pages the file holds.
  void fill_disk() { ASSERT_TRUE(db->exec_once("PRAGMA max_page_count = 1")); }
  void free_disk() { ASSERT_TRUE(db->exec_once("PRAGMA max_page_count = 1073741823")); }

  std::shared_ptr<arena::match_result> bulky_result() {
    auto r = std::make_shared<arena::match_result>();
    r->mutable_user()->CopyFrom(*make_user());
    r->mutable_data()->CopyFrom(*make_match());
    r->mutable_data()->set_map_name(bulky);
    return r;
  }

  std::shared_ptr<arena::report_rewards_ack> bulky_ack() {
    auto ack = std::make_shared<arena::report_rewards_ack>();
    auto* req = ack->mutable_ack();
    req->set_ip("10.0.0.5");
    req->set_activily_id(5);
    req->set_center_user_id("cu1");
    req->set_arena_user("p1");
    req->set_computer_num(bulky);
    return ack;
  }

  std::size_t stored_matches() { return data->single_data_between(0, seconds_now() + 100).size(); }

  std::size_t stored_prizes() {
    std::size_t n = 0;
    db->select_prizelog([&](const std::shared_ptr<arena::prizelog>&) { ++n; });
    return n;
  }

  // The error lines that begin with head, the rest of each line after it.
  std::vector<std::string> errors_after(const std::string& head) {
    std::vector<std::string> out;
    for (const auto& l : logs.lines()) {
      if (l.first == logger::error && l.second.compare(0, head.size(), head) == 0) {
        out.push_back(l.second.substr(head.size()));
      }
    }
    return out;
  }
};

TEST_F(full_disk_test, lost_rows_are_logged_while_judgement_and_notices_go_on) {
  fill_disk();

  const std::int64_t before = seconds_now();
  users->on_single_data("10.0.0.5", bulky_result());
  ASSERT_TRUE(sent.wait_for("tapir_http.arena_record"));
  const std::int64_t after = seconds_now();

  // The match is judged and reported as if it had been stored.
  EXPECT_EQ(sent.types(), (std::vector<std::string>{"arena.notify_update_data",
                                                    "arena.not_achieved",
                                                    "arena.report_rewards_req",
                                                    "tapir_http.arena_record"}));
  EXPECT_EQ(stored_matches(), 0u);
  auto lost = errors_after(
      "insert class std::shared_ptr<class arena::singledata> error: database or disk is full; "
      "table[singledata] user[p1] computer_name[12] time[");
  ASSERT_EQ(lost.size(), 1u) << logs.dump();
  const std::int64_t match_time = std::stoll(lost[0]);
  EXPECT_GE(match_time, before);
  EXPECT_LE(match_time, after);
  EXPECT_EQ(lost[0], std::to_string(match_time) + "]");

  // The acknowledged prize is counted and announced; its row is lost, and
  // said so with the prize's name.
  sent.clear();
  const std::int64_t granted_from = seconds_now();
  users->on_rewards_granted(bulky_ack());
  const std::int64_t granted_to = seconds_now();
  EXPECT_EQ(sent.types(), (std::vector<std::string>{"console.realtime_msg", "core.im_broadcast",
                                                    "core.rewards_msg",
                                                    "arena.notify_update_data"}));
  EXPECT_EQ(state().prize_counter(arena::info::per_day).get("p1", 5), 1u);
  EXPECT_EQ(stored_prizes(), 0u);
  lost = errors_after(
      "insert class std::shared_ptr<class arena::prizelog> error: database or disk is full; "
      "table[prizelog] user[p1] gamesid[5] rewards_name[prize5] obtaintime[");
  ASSERT_EQ(lost.size(), 1u) << logs.dump();
  const std::int64_t obtained = std::stoll(lost[0]);
  EXPECT_GE(obtained, granted_from);
  EXPECT_LE(obtained, granted_to);
  EXPECT_EQ(lost[0], std::to_string(obtained) + "]");

  // Room again: the same rows are stored, and nothing more is logged.
  free_disk();
  logs.clear();
  sent.clear();
  users->on_single_data("10.0.0.5", bulky_result());
  ASSERT_TRUE(sent.wait_for("tapir_http.arena_record"));
  users->on_rewards_granted(bulky_ack());
  EXPECT_EQ(stored_matches(), 1u);
  EXPECT_EQ(stored_prizes(), 1u);
  EXPECT_EQ(logs.count_level(logger::error), 0u) << logs.dump();
}

}  // namespace
}  // namespace arena_test
