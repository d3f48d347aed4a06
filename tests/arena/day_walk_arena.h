#pragma once

// The real user state of arena on a SQLite file in a temp folder, driven one
// step at a time on a clock the caller sets: the walk's code side. Matches
// go through the worker as the service's do; the 23:58 task, lists, grants
// and restarts are called the way the service calls them. As in the
// service, writes held back by another program's lock are kept from the
// start on and tried once more at the stop.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/logger/level.h"
#include "framework/pb/message_ptr.h"
#include "tests/support/temp_dir.h"

struct sqlite3;

namespace task {
class timing_task_service_t;
}

namespace tapir::arena {
class data_mgr_t;
class db_t;
class user_msg_t;
}  // namespace tapir::arena

namespace arena_test {

class day_walk_arena_t {
 public:
  // A fresh file, the service started on it at start.
  explicit day_walk_arena_t(std::int64_t start);
  ~day_walk_arena_t();
  day_walk_arena_t(const day_walk_arena_t&) = delete;
  day_walk_arena_t& operator=(const day_walk_arena_t&) = delete;

  // The wall clock every later step reads.
  void set_clock(std::int64_t t) { clock_ = t; }
  // Stops the service and starts it again on the same file at the clock.
  // older_file: while stopped, the file loses arena's day table (its header
  // date stays), as a file written by an older arena. A hold still on is
  // released release_ms into the stop, which waits for it to store what
  // was kept.
  void restart(bool older_file = false, int release_ms = 0);

  // One match of the player judged by the worker: activity id -> passed.
  // False in ok when the worker did not answer.
  std::map<std::uint32_t, bool> match(const std::string& player, std::uint32_t kills, bool& ok);
  // The main server's answer to a prize report. row_lost: the file
  // refuses the prize's row for good (as a full disk does).
  void grant(std::uint32_t activity, const std::string& player, bool row_lost = false);
  // Another program takes the file's write lock (an unsaved edit): the
  // service's writes are kept meanwhile.
  void hold();
  // It lets go; stored: the step waits until the kept writes are stored.
  void release(bool stored);
  void list(const std::vector<std::uint32_t>& activities);
  void recount();
  // The 23:58 task's run for due.
  void task(std::int64_t due);

  std::uint32_t kills(std::uint32_t activity, const std::string& player);
  std::uint32_t count(std::uint32_t activity, const std::string& player);
  // Day resets logged since start.
  std::size_t resets() const { return resets_; }

 private:
  void start();
  void stop();
  void drop_day_table();
  // Runs one statement on a connection of the walk's own, waiting for the
  // service's; throws when it fails.
  void exec_aside(const char* sql);
  void wait_kept_stored();
  void on_send(const tapir::pb::message_ptr_t& message);

  test_support::temp_dir_t dir_{"arena_day_walk"};
  std::atomic<std::int64_t> clock_;
  std::atomic<std::size_t> resets_{0};
  log_callback_t log_;
  std::unique_ptr<tapir::arena::db_t> db_;
  std::unique_ptr<tapir::arena::data_mgr_t> data_;
  std::unique_ptr<task::timing_task_service_t> timing_;
  std::unique_ptr<tapir::arena::user_msg_t> users_;
  // The other program's connection while it holds the write lock.
  sqlite3* holder_ = nullptr;

  // The judged matches' records, as the worker sends them.
  std::mutex records_mutex_;
  std::condition_variable record_sent_;
  std::vector<tapir::pb::message_ptr_t> records_;
};

}  // namespace arena_test
