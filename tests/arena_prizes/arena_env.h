/*
 * Test scaffolding that collects everything one arena user-message component logs, sends and
 * voices, for later inspection. capture_t keeps three lists behind one mutex, and its readers
 * return copies. arena_env_t builds the log callback, database, data manager, timer and component
 * in member order, then opens the database and records the result in opened for tests to assert.
 * Its helpers seed configuration, activities, per-player statistics and ip-to-player entries
 * straight into the data manager or the component's in-memory state, without going through
 * messages.
 */
#pragma once

// One arena player-message component over a real SQLite file in a temp
// folder, with the main-server connection replaced by a capturing send
// function. The voice function sends its command through the same capture,
// as the business core's does, so the order of everything sent is kept.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "arena/data_mgr.h"
#include "arena/db/db.h"
#include "arena/text.h"
#include "arena/user_msg.h"
#include "arena/user_msg_impl.h"
#include "arena/voice_cmd.h"
#include "framework/pb/message_ptr.h"
#include "framework/task/timing_task_service.h"
#include "over_watch.pb.h"
#include "tests/support/message_list.h"
#include "tests/support/temp_dir.h"

namespace arena_test {

struct log_line_t {
  logger::level_t level;
  std::string text;
};

// The four arguments of one voice call, as passed to the voice function.
struct voice_call_t {
  std::string theme;
  std::vector<std::uint32_t> hosts;
  std::vector<std::uint32_t> times;
  std::vector<std::string> contents;
};

// One mutex covers all three lists, since the component's worker and the test thread write and
// read them concurrently.
class capture_t {
 public:
  void log(logger::level_t level, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({level, text});
  }
  // Every send reports success, so the component never follows a failed-send path under these
  // tests.
  bool send(const tapir::pb::message_ptr_t& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back(message);
    return true;
  }
  void voice(voice_call_t call) {
    std::lock_guard<std::mutex> lock(mutex_);
    voices_.push_back(std::move(call));
  }

  // Returns a copy, so callers can iterate without holding the lock while the worker keeps
  // appending.
  std::vector<log_line_t> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<tapir::pb::message_ptr_t> sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  std::vector<voice_call_t> voices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return voices_;
  }
  std::vector<std::string> sent_types() const { return test_support::type_names(sent()); }
  // Whether a line of that level and exact text was logged; the text is
  // given in UTF-8 and compared in the log's GBK.
  bool logged(logger::level_t level, const std::string& utf8_text) const {
    const std::string gbk = tapir::arena::to_gbk(utf8_text);
    for (const auto& line : lines()) {
      if (line.level == level && line.text == gbk) return true;
    }
    return false;
  }
  // Empties all three lists at once, so later checks see only what follows.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    sent_.clear();
    voices_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<log_line_t> lines_;
  std::vector<tapir::pb::message_ptr_t> sent_;
  std::vector<voice_call_t> voices_;
};

struct arena_env_t {
  arena_env_t()
      : log([this](logger::level_t level, const std::string& text) { capture.log(level, text); }),
        db(log),
        data(log, &db),
        timing(log),
        users(log, voice_fn(), [this](const tapir::pb::message_ptr_t& m) { return capture.send(m); },
              &data, &timing) {
    // The open result is kept rather than asserted here; a fixture's SetUp checks opened.
    opened = db.open(dir.file("arena.db"));
  }

  // Records the call and also sends the built voice command through the same capture, so its
  // position among the sent messages is visible.
  tapir::arena::voice_fn_t voice_fn() {
    return [this](const std::string& theme, const std::vector<std::uint32_t>& hosts,
                  const std::vector<std::uint32_t>& times, const std::vector<std::string>& contents) {
      capture.voice({theme, hosts, times, contents});
      capture.send(tapir::arena::make_voice_cmd(theme, hosts, times, contents));
    };
  }

  // By default there is no achievement voice and login voice is off.
  void set_config(bool enable, std::int64_t start, std::int64_t stop, std::uint32_t achieve_voice = 0,
                  bool login_voice = false) {
    auto config = std::make_shared<::arena::basic_config>();
    config->set_enable(enable);
    config->set_start_time(start);
    config->set_stop_time(stop);
    config->set_achieve_voice(achieve_voice);
    config->set_login_voice_enable(login_voice);
    data.set_config(config);
  }

  // Each activity gets a target of 3, one prize per day and rewards id 40 plus its id, so activity
  // 5 has reward 45. The name and reward name also end with the id.
  std::shared_ptr<::arena::info> add_activity(std::uint32_t id, ::arena::info::activily_type type,
                                              std::int32_t style, bool enable = true) {
    auto a = std::make_shared<::arena::info>();
    a->set_id(id);
    a->set_name("杀敌挑战" + std::to_string(id));
    a->set_enable(enable);
    a->set_type(type);
    a->set_style(static_cast<::arena::info::activily_style>(style));
    a->set_target(3);
    a->set_perday_cnt(1);
    a->set_rewards_id(40 + id);
    a->set_rewards_name("饮料" + std::to_string(id));
    data.insert_activity(id, a);
    return a;
  }

  // The player's record of an activity in the statistics table.
  std::shared_ptr<::arena::statistics> add_statistics(std::uint64_t activity, const std::string& player) {
    auto s = std::make_shared<::arena::statistics>();
    s->set_user(player);
    s->set_gamesid(activity);
    s->set_duration_times(40);
    s->set_best_of_all(1);
    s->set_kills(9);
    s->set_bekills(2);
    s->set_continuoues(3);
    s->set_continue_win(4);
    s->set_continue_fail(5);
    s->set_header_img_id(6);
    s->set_wins(7);
    // Written into the component's in-memory table under that table's mutex, not into the database
    // file. A second call for the same activity and player replaces the first.
    auto& table = users.state().user_statistics;
    std::lock_guard<std::mutex> lock(table.mutex);
    table.records[activity][player] = s;
    return s;
  }

  // Maps an ip to a player under the table's mutex; a later call for the same ip overwrites the
  // earlier entry.
  void see_player(const std::string& ip, const std::string& player) {
    auto& table = users.state().players_by_ip;
    std::lock_guard<std::mutex> lock(table.mutex);
    table.players[ip] = player;
  }

  template <typename Msg>
  std::vector<std::shared_ptr<Msg>> sent_of() const {
    return test_support::messages_of<Msg>(capture.sent());
  }

  // Members are built in declaration order, and db, data, timing and users take log and earlier
  // members, so this order must hold.
  test_support::temp_dir_t dir{"arena_prizes"};
  capture_t capture;
  log_callback_t log;
  tapir::arena::db_t db;
  tapir::arena::data_mgr_t data;
  task::timing_task_service_t timing;
  tapir::arena::user_msg_t users;
  bool opened = false;
};

}  // namespace arena_test
