/*
 * Builds a user_msg_t over a real database in a temp folder, with helpers and captures for tests
 * to check. The constructor makes the log callback, the database, the data manager and the timing
 * service, in that order, and then make_users() builds user_msg_t over them. dir, logs and sent
 * are declared first, so they are destroyed after the objects that write into them. sent_t lets a
 * test block until messages sent from other threads arrive.
 */
#pragma once

// A user_msg_t over a real database in a temp folder, with every message it
// sends and every line it logs captured.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "arena/data_mgr.h"
#include "arena/db/db.h"
#include "arena/text.h"
#include "arena/user_msg.h"
#include "arena/user_msg_impl.h"
#include "framework/task/timing_task_service.h"
#include "over_watch.pb.h"
#include "tapir_http.pb.h"
#include "tests/support/local_time.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_list.h"
#include "tests/support/temp_dir.h"

namespace arena_test {

// Everything sent through one send_fn_t, in order.
class sent_t {
 public:
  // Returns true so it can serve directly as the send result handed back to user_msg_t. It
  // notifies after the lock is released, so woken waiters can take the lock at once.
  bool add(const tapir::pb::message_ptr_t& m) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Copy: senders may change and resend one object.
      tapir::pb::message_ptr_t copy(m->New());
      copy->CopyFrom(*m);
      messages_.push_back(copy);
    }
    changed_.notify_all();
    return true;
  }

  // Returns a copy of the pointer list taken under the lock, so callers can iterate while senders
  // keep adding.
  std::vector<tapir::pb::message_ptr_t> all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

  std::vector<std::string> types() const { return test_support::type_names(all()); }

  template <typename Msg>
  std::vector<std::shared_ptr<Msg>> of() const {
    return test_support::messages_of<Msg>(all());
  }

  // Waits until at least n messages with this full type name have been captured, or the timeout
  // passes, and returns false on timeout. The predicate recounts the whole list on each wake, so
  // messages captured before the call count too.
  bool wait_for(const std::string& type, std::size_t n = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t count = 0;
      for (const auto& m : messages_)
        if (m->GetTypeName() == type) ++count;
      return count >= n;
    });
  }

  // Waiters are not woken here, because a shorter list can never satisfy a count.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
  }

 private:
  // Mutable so that the const readers all() and wait_for() can lock it.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<tapir::pb::message_ptr_t> messages_;
};

using logs_t = test_support::log_capture_t;

inline std::string gbk(const std::string& utf8) { return tapir::arena::to_gbk(utf8); }

using test_support::seconds_now;

// A per_day kill activity that the default match and player pass.
inline std::shared_ptr<arena::info> make_activity(std::uint32_t id) {
  auto a = std::make_shared<arena::info>();
  a->set_id(id);
  a->set_name("act" + std::to_string(id));
  a->set_enable(true);
  a->set_type(arena::info::per_day);
  a->set_style(arena::info::kill);
  a->set_target(10);
  a->set_mode(1);
  a->set_user_grade(3);
  a->set_perday_cnt(1);
  a->set_rewards_name("prize" + std::to_string(id));
  return a;
}

inline std::shared_ptr<arena::user_login> make_user(const std::string& name = "p1",
                                                    const std::string& ip = "10.0.0.5") {
  auto u = std::make_shared<arena::user_login>();
  u->set_user_name(name);
  u->set_level(5);
  u->set_computer_name("12");
  u->set_ip(ip);
  u->set_header_img_id(4);
  return u;
}

inline std::shared_ptr<arena::singledata> make_match(std::uint32_t kills = 20) {
  auto m = std::make_shared<arena::singledata>();
  m->set_duration_time(10);
  m->set_kills(kills);
  m->set_continuoues(2);
  m->set_contribution(100);
  m->set_pvp_type_info(arena::singledata::quick);
  m->set_state_info(arena::singledata::win);
  m->set_user_name("p1");
  // Stamped with the current time; tests that need another moment overwrite it with set_time.
  m->set_time(seconds_now());
  return m;
}

// Active all day.
inline std::shared_ptr<arena::basic_config> make_config(bool enable = true, std::int64_t start = 0,
                                                        std::int64_t stop = 86399) {
  // 86399 is the last second of an 86400-second day, so the defaults span the whole day.
  auto c = std::make_shared<arena::basic_config>();
  c->set_enable(enable);
  c->set_start_time(start);
  c->set_stop_time(stop);
  return c;
}

class arena_fixture_t : public ::testing::Test {
 protected:
  // The log lambda reads on_log each time a line is logged, so a test can install on_log after
  // construction. EXPECT_TRUE marks a failed open as a test failure without stopping construction.
  arena_fixture_t() {
    log = [this](logger::level_t level, const std::string& text) {
      logs.add(level, text);
      if (on_log) on_log(level, text);
    };
    db = std::make_unique<tapir::arena::db_t>(log);
    EXPECT_TRUE(db->open(dir.file("arena.db")));
    data = std::make_unique<tapir::arena::data_mgr_t>(log, db.get());
    timing = std::make_unique<task::timing_task_service_t>(log);
    make_users();
  }

  void make_users() {
    // Any earlier user_msg_t is destroyed before the new one is constructed.
    users.reset();
    users = std::make_unique<tapir::arena::user_msg_t>(
        log,
        [this](const std::string&, const std::vector<std::uint32_t>&,
               const std::vector<std::uint32_t>&,
               const std::vector<std::string>& contents) { voices.push_back(contents); },
        [this](const tapir::pb::message_ptr_t& m) {
          // on_send runs before capture, so it sees each message before wait_for can return for
          // it.
          if (on_send) on_send(m);
          return sent.add(m);
        },
        data.get(),
        timing.get(), debug_enabled);
  }

  tapir::arena::user_msg_t::impl& state() { return users->state(); }

  // One judgement; the record entry is returned through entry.
  bool judge(const std::shared_ptr<arena::info>& activity,
             const std::shared_ptr<arena::user_login>& user,
             const std::shared_ptr<arena::singledata>& match, tapir_http::arena_record& record) {
    auto holder = std::make_shared<arena::statistics>();
    // add_infos() appends one new entry to record on each call, so two judgements leave two
    // entries.
    return state().judge_activity(activity, user, match, holder, user->ip(), record.add_infos());
  }

  // The stored statistics record, or null.
  std::shared_ptr<arena::statistics> record_of(std::uint64_t activity, const std::string& player) {
    // Looks up by activity id, then by player name, under the table's own mutex. The returned
    // pointer is the stored object, so later changes show through it.
    auto& table = state().user_statistics;
    std::lock_guard<std::mutex> lock(table.mutex);
    auto a = table.records.find(activity);
    if (a == table.records.end()) return nullptr;
    auto p = a->second.find(player);
    return p == a->second.end() ? nullptr : p->second;
  }

  // Statistics rows in the database.
  std::vector<std::shared_ptr<arena::statistics>> stored_statistics() {
    std::vector<std::shared_ptr<arena::statistics>> rows;
    // The callback runs once per row; rows keeps the order select_statistics gives.
    db->select_statistics([&](const std::shared_ptr<arena::statistics>& r) { rows.push_back(r); });
    return rows;
  }

  // Destroyed last, after the database file inside it has been closed.
  test_support::temp_dir_t dir{"arena_unit"};
  logs_t logs;
  sent_t sent;
  // Holds each voice call's contents list, in call order; the other arguments are dropped.
  std::vector<std::vector<std::string>> voices;
  log_callback_t log;
  std::unique_ptr<tapir::arena::db_t> db;
  std::unique_ptr<tapir::arena::data_mgr_t> data;
  std::unique_ptr<task::timing_task_service_t> timing;
  std::unique_ptr<tapir::arena::user_msg_t> users;
  // Handed to user_msg_t by make_users(); empty: every line is made.
  std::function<bool()> debug_enabled;
  // Called with every line logged (it may throw, to cut a task short) and
  // with every message before it is captured; set them before posting the
  // work they watch.
  std::function<void(logger::level_t, const std::string&)> on_log;
  std::function<void(const tapir::pb::message_ptr_t&)> on_send;
};

}  // namespace arena_test
