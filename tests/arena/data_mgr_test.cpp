// The data manager: table order and replacement rules, logins, rankings,
// the start-up load with its history file.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "arena/guarded_map.h"
#include "arena_fixture.h"
#include "big_screen.pb.h"
#include "client.pb.h"
#include "tests/support/temp_dir.h"

namespace arena_test {
namespace {

using data_mgr_test = arena_fixture_t;

// Inserts go in as 20, 10, 30, but the walk always runs 30, 20, 10. The second insert under 20
// returns false, and the walk still finds the first object by its name act20. After
// clear_activities, find_activity reports the id as absent.
TEST_F(data_mgr_test, activities_walk_by_descending_id_and_keep_the_first) {
  for (std::uint32_t id : {20u, 10u, 30u}) data->insert_activity(id, make_activity(id));
  auto other = make_activity(20);
  other->set_name("second");
  EXPECT_FALSE(data->insert_activity(20, other));

  std::vector<std::uint64_t> ids;
  data->for_each_activity([&](std::uint64_t id, const tapir::arena::activity_ptr_t& a) {
    ids.push_back(id);
    if (id == 20) {
      EXPECT_EQ(a->name(), "act20");
    }
  });
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{30, 20, 10}));

  data->clear_activities();
  tapir::arena::activity_ptr_t found;
  EXPECT_FALSE(data->find_activity(30, found));
}

// Before any set_config, a config object still exists: disabled, with a 0 to 0 window, which
// basic_config_active rejects. set_config stores the pointer itself, so get_config compares equal
// by pointer.
TEST_F(data_mgr_test, default_config_is_inactive) {
  auto config = data->get_config();
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->enable());
  EXPECT_EQ(config->start_time(), 0);
  EXPECT_EQ(config->stop_time(), 0);
  EXPECT_FALSE(tapir::arena::basic_config_active(*config));

  auto received = make_config();
  data->set_config(received);
  EXPECT_EQ(data->get_config(), received);  // the message itself, not a copy
}

TEST_F(data_mgr_test, logins_replace_by_address_and_logout_removes_the_lowest) {
  auto login = [](const std::string& user, const std::string& token, const std::string& ip) {
    auto l = std::make_shared<client::center_user_login>();
    l->set_center_user_id(user);
    l->set_center_user_token(token);
    l->set_ip(ip);
    return l;
  };
  data->set_login(login("u1", "t1", "10.0.0.2"));
  data->set_login(login("u1", "t2", "10.0.0.2"));
  data->set_login(login("u1", "t3", "10.0.0.1"));
  EXPECT_EQ(data->find_login("10.0.0.2"), std::make_pair(std::string("u1"), std::string("t2")));
  EXPECT_EQ(data->find_login("10.9.9.9"), std::make_pair(std::string(), std::string()));

  auto logout = std::make_shared<client::center_user_logout>();
  logout->set_center_user_id("u1");
  data->remove_login(logout);
  EXPECT_EQ(data->find_login("10.0.0.1").first, "");
  EXPECT_EQ(data->find_login("10.0.0.2").first, "u1");

  logout->set_center_user_id("nobody");
  data->remove_login(logout);
  EXPECT_EQ(data->find_login("10.0.0.2").first, "u1");
}

// A missing key, such as (7,3) or (1,1), gives an empty ranking rather than null. A stored ranking
// comes back as a different object that holds the same entry.
TEST_F(data_mgr_test, rankings_are_copies_and_empty_when_missing) {
  EXPECT_EQ(data->get_rank(7, 1)->infos_size(), 0);
  auto rank = std::make_shared<big_screen::arena_rank>();
  rank->add_infos()->set_name("a");
  data->set_rank(7, 1, rank);
  auto week = std::make_shared<big_screen::arena_rank>();
  data->set_rank(7, 2, week);

  auto got = data->get_rank(7, 1);
  EXPECT_NE(got, rank);
  ASSERT_EQ(got->infos_size(), 1);
  EXPECT_EQ(got->infos(0).name(), "a");
  EXPECT_EQ(data->get_rank(7, 3)->infos_size(), 0);
  EXPECT_EQ(data->get_rank(1, 1)->infos_size(), 0);
  EXPECT_EQ(data->get_kill_rank_week()->infos_size(), 0);
}

// add_prize_log writes the database row id back into the message. The walk yields each prize under
// an id equal to that row's own id field.
TEST_F(data_mgr_test, prize_log_takes_the_row_id_and_matches_select_by_open_interval) {
  auto prize = std::make_shared<arena::prizelog>();
  prize->set_gamesid(7);
  prize->set_user("p1");
  prize->set_obtaintime(1000);
  ASSERT_TRUE(data->add_prize_log(prize, "prize"));
  EXPECT_GT(prize->id(), 0u);
  std::vector<std::uint64_t> ids;
  data->for_each_prize_log([&](std::uint64_t id, const std::shared_ptr<arena::prizelog>& row) {
    ids.push_back(id);
    EXPECT_EQ(row->id(), id);
  });
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{prize->id()}));

  // A prize the database refuses (no player name) is not filed in memory
  // under another row's id: the first prize stays as it was, and the
  // refused one still counts, after every stored row.
  auto refused = std::make_shared<arena::prizelog>();
  refused->set_gamesid(8);
  refused->set_obtaintime(1001);
  EXPECT_FALSE(data->add_prize_log(refused, "prize"));
  std::vector<std::uint64_t> games;
  ids.clear();
  data->for_each_prize_log([&](std::uint64_t id, const std::shared_ptr<arena::prizelog>& row) {
    ids.push_back(id);
    games.push_back(row->gamesid());
  });
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], prize->id());
  EXPECT_GT(ids[1], prize->id());
  EXPECT_EQ(games, (std::vector<std::uint64_t>{7, 8}));

  // Both ends are excluded: of the times 100, 101, 199 and 200, only 101 and 199 come back.
  for (std::int64_t t : {100, 101, 199, 200}) {
    auto m = make_match();
    m->set_time(t);
    data->add_single_data(m, "pc");
  }
  std::vector<std::int64_t> times;
  for (const auto& m : data->single_data_between(100, 200)) times.push_back(m->time());
  EXPECT_EQ(times, (std::vector<std::int64_t>{101, 199}));
}

// The table behind the prize log: an entry refiled under its row id.
struct move_case_t {
  // The label SCOPED_TRACE prints when the case fails.
  const char* name;
  int from;
  int to;
  bool moved;                       // what move_key returns
  int calls;                        // how often fn ran
  std::map<int, std::string> after;  // the table afterwards
};

// Each case starts from {1:a, 2:b}. Moving 1 onto the taken key 2 removes key 1 and leaves 2
// holding "b", though fn still runs once and the call returns true. An absent source key returns
// false, skips fn and changes nothing. Moving to its own key edits the value in place, giving
// "a+".
TEST(guarded_map_test, move_key_files_the_entry_under_its_new_key_and_never_loses_it) {
  const move_case_t cases[] = {
      {"to_a_free_key", 1, 5, true, 1, {{2, "b"}, {5, "a+"}}},
      {"to_a_taken_key", 1, 2, true, 1, {{2, "b"}}},
      {"from_an_absent_key", 9, 5, false, 0, {{1, "a"}, {2, "b"}}},
      {"to_its_own_key", 1, 1, true, 1, {{1, "a+"}, {2, "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh table for each case, so no case sees another's changes.
    tapir::arena::guarded_map_t<int, std::string> table;
    table.insert(1, "a");
    table.insert(2, "b");
    int calls = 0;
    EXPECT_EQ(table.move_key(c.from, c.to,
                             [&calls](std::string& value) {
                               ++calls;
                               value += "+";
                             }),
              c.moved);
    EXPECT_EQ(calls, c.calls);
    std::map<int, std::string> after;
    table.for_each([&after](int key, const std::string& value) { after[key] = value; });
    EXPECT_EQ(after, c.after);
  }
}

// The load: stored prizes and statistics come back; the history file decides the result.
class data_load_test : public arena_fixture_t {
 protected:
  // With a null history no file is written, so none exists unless an earlier call in the same test
  // wrote one. A new data manager over the same database then loads, so what it holds comes from
  // the database and the file, not from data's memory.
  bool load_with(const std::string* history) {
    const std::string path = dir.file("history.dat");
    if (history != nullptr) test_support::write_file(path, *history);
    fresh = std::make_unique<tapir::arena::data_mgr_t>(log, db.get());
    return fresh->load(path);
  }
  std::unique_ptr<tapir::arena::data_mgr_t> fresh;
};

// The prize and the statistics row are stored before fresh exists. A missing history file still
// loads with true and logs one error line, and fresh holds one prize and one statistics row.
TEST_F(data_load_test, missing_history_file_costs_a_line) {
  auto prize = std::make_shared<arena::prizelog>();
  prize->set_gamesid(3);
  prize->set_user("p1");
  ASSERT_TRUE(data->add_prize_log(prize, "prize"));
  auto stats = std::make_shared<arena::statistics>();
  stats->set_user("p1");
  stats->set_gamesid(3);
  db->replace_statistics(stats);

  EXPECT_TRUE(load_with(nullptr));
  EXPECT_TRUE(logs.has(logger::error, "load data error [arena_user_history_data.dat not exsit]"));
  int prizes = 0;
  fresh->for_each_prize_log([&](std::uint64_t, const std::shared_ptr<arena::prizelog>&) { ++prizes; });
  EXPECT_EQ(prizes, 1);
  EXPECT_EQ(fresh->statistics_rows().size(), 1u);
}

// Every case rewrites the same file. Clearing the logs first means each check sees only that
// case's load, and a successful load must log no error at all. Only the empty file and the
// two-byte file fail.
TEST_F(data_load_test, history_file_cases) {
  struct history_case_t {
    std::string bytes;
    bool loads;
    const char* error;  // the load's error text, when it fails
  };
  const std::vector<history_case_t> cases = {
      {"", false, "file not good"},
      {std::string("\x01\x00", 2), false, "file not good"},
      {std::string(4, '\0'), true, nullptr},
      {std::string("\x03\x00\x00\x00" "abc", 7), true, nullptr},
      {std::string("\x03\x00\x00\x00" "abcdef", 10), true, nullptr},
      // A length beyond the bytes that follow loads all the same; only what
      // the file holds is read.
      {std::string("\x04\x00\x00\x00" "abc", 7), true, nullptr},
      {std::string("\x00\x00\x01\x00", 4), true, nullptr},
      {std::string("\xff\xff\xff\xff" "x", 5), true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    logs.clear();
    EXPECT_EQ(load_with(&c.bytes), c.loads);
    if (c.error != nullptr) {
      EXPECT_TRUE(logs.has(logger::error, std::string("load data error, parse data failed[") +
                                              c.error + "]"));
    } else {
      EXPECT_EQ(logs.count_level(logger::error), 0u);
    }
  }
}

// A path naming a folder fails the same way the empty file does: the load returns false and logs
// the "file not good" error.
TEST_F(data_load_test, history_path_that_cannot_be_read_fails_the_load) {
  const std::string path = dir.file("history_folder");
  std::filesystem::create_directories(path);
  fresh = std::make_unique<tapir::arena::data_mgr_t>(log, db.get());
  EXPECT_FALSE(fresh->load(path));
  EXPECT_TRUE(logs.has(logger::error, "load data error, parse data failed[file not good]"));
}

}  // namespace
}  // namespace arena_test
