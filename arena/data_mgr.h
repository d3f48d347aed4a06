#pragma once

// The in-memory state that arena's components share: configuration and
// activities as last received from the main server, the prize log and the
// statistics rows loaded at start, players online, centre logins, the
// weekly kill list and the netbar rankings. Every table has its own mutex;
// none of the operations below holds two of them at once.
//
//   data_mgr_t data(log, &db);
//   data.load();                                    // once, after db.open
//   data.for_each_activity([](std::uint64_t id, const std::shared_ptr<::arena::info>& a) { ... });

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "arena/db/db.h"
#include "arena/guarded_map.h"
#include "framework/logger/level.h"

namespace arena {
class basic_config;
class info;
class prizelog;
class singledata;
class statistics;
}  // namespace arena

namespace client {
class center_user_login;
class center_user_logout;
}  // namespace client

namespace big_screen {
class arena_rank;
}

namespace tapir_http {
class arena_kill_rank_week_ack;
}

namespace tapir::arena {

using activity_ptr_t = std::shared_ptr<::arena::info>;
using activity_fn_t = std::function<void(std::uint64_t id, const activity_ptr_t& activity)>;
using prize_log_fn_t =
    std::function<void(std::uint64_t id, const std::shared_ptr<::arena::prizelog>& row)>;

class data_mgr_t {
 public:
  // Activities ordered by descending id: every walk visits the highest first.
  using activity_table_t = guarded_map_t<std::uint64_t, activity_ptr_t, std::greater<std::uint64_t>>;
  using online_table_t = guarded_map_t<std::string, std::string>;

  data_mgr_t(log_callback_t log, db_t* db);
  ~data_mgr_t();
  data_mgr_t(const data_mgr_t&) = delete;
  data_mgr_t& operator=(const data_mgr_t&) = delete;

  // Prize log and statistics rows from the database, then the history file
  // beside the executable. False when a table cannot be read (the select
  // has logged why) or the history file is present but bad.
  bool load();
  // The same with the history file given (tests).
  bool load(const std::filesystem::path& history_file);

  // The received message itself becomes the configuration.
  void set_config(std::shared_ptr<::arena::basic_config> config);
  // Never empty: a default (inactive) configuration until one arrives.
  std::shared_ptr<::arena::basic_config> get_config() const;

  void clear_activities();
  // An id already present keeps its first activity; true when inserted.
  bool insert_activity(std::uint64_t id, activity_ptr_t activity);
  bool find_activity(std::uint64_t id, activity_ptr_t& out) const;
  // Descending id, holding the activity mutex for the whole walk.
  void for_each_activity(const activity_fn_t& fn) const;
  // A copy of the table (descending id), taken under its mutex.
  std::vector<std::pair<std::uint64_t, activity_ptr_t>> activities() const;

  // Inserts the row into the database; on success sets its id to the row id
  // and keeps it in the prize log. A row the database keeps while another
  // program holds it is in the prize log from now on, after every stored
  // row, and takes its id once stored. False when the row is lost; it then
  // stays in the prize log all the same (after every stored row), so the
  // prize still counts toward the player's limit until the process ends.
  // The prize's name only goes into the error line of a row the database
  // refuses.
  bool add_prize_log(const std::shared_ptr<::arena::prizelog>& row,
                     const std::string& rewards_name);
  // Ascending row id, holding the prize-log mutex for the whole walk.
  void for_each_prize_log(const prize_log_fn_t& fn) const;
  // The same walk, each row with its grant number: a row loaded at start has
  // its row id, and each row added since the next number, so the numbers go
  // in the order the prizes were granted, stored or not.
  void for_each_prize_by_grant(const prize_log_fn_t& fn) const;
  // The number the next prize added will have.
  std::uint64_t next_prize_grant() const { return next_grant_.load(); }
  // The rows of the prizes granted from grant on, in the order of grants,
  // up to the first whose row is stored for sure: what a place at that
  // grant names once it is written (the first of them stored by then).
  // Takes a lock of its own, never held while another is taken, so any
  // caller may hold its own.
  std::vector<prize_row_id_ptr> prize_rows_from(std::uint64_t grant) const;

  // Inserts one match row; nothing is kept in memory. The terminal's name
  // only goes into the error line of a row the database refuses.
  bool add_single_data(const std::shared_ptr<::arena::singledata>& match,
                       const std::string& computer_name);
  // Stored matches with after < time < before (kept ones included).
  std::vector<std::shared_ptr<::arena::singledata>> single_data_between(std::int64_t after,
                                                                         std::int64_t before);
  // The same; false when the database refused the select (its line is
  // written): the rows are then not all there are.
  bool read_single_data_between(std::int64_t after, std::int64_t before,
                                std::vector<std::shared_ptr<::arena::singledata>>& rows);

  void add_statistics_row(std::shared_ptr<::arena::statistics> row);
  // Rows loaded at start; they never change after the load.
  std::vector<std::shared_ptr<::arena::statistics>> statistics_rows() const;

  // Stored under the login's ip, replacing an earlier login of that address.
  void set_login(std::shared_ptr<client::center_user_login> login);
  // Removes the first login (ascending address) of that centre user.
  void remove_login(const std::shared_ptr<client::center_user_logout>& logout);
  // (center_user_id, center_user_token) stored for the address; both empty
  // when none is.
  std::pair<std::string, std::string> find_login(const std::string& address) const;

  // Player name -> client address.
  online_table_t& online_users() { return online_users_; }
  const online_table_t& online_users() const { return online_users_; }

  void set_rank(std::int32_t type, std::int32_t period, std::shared_ptr<big_screen::arena_rank> rank);
  // A new message: a copy of the stored ranking, or empty when none is stored.
  std::shared_ptr<big_screen::arena_rank> get_rank(std::int32_t type, std::int32_t period) const;
  // A copy of the weekly kill list (always empty).
  std::shared_ptr<tapir_http::arena_kill_rank_week_ack> get_kill_rank_week() const;

  // The database, for the components that write statistics rows.
  db_t* db() const { return db_; }

 private:
  using rank_periods_t = std::map<std::int32_t, std::shared_ptr<big_screen::arena_rank>>;

  log_callback_t log_;
  db_t* db_;
  mutable std::mutex config_mutex_;
  std::shared_ptr<::arena::basic_config> config_;
  activity_table_t activities_;
  struct prize_entry_t {
    std::shared_ptr<::arena::prizelog> row;
    std::uint64_t grant = 0;
  };
  // Each prize's row id by grant number, and whether the row is stored
  // for sure (loaded, or its write's fate told).
  struct prize_row_t {
    prize_row_id_ptr id;
    bool stored = false;
  };
  mutable std::mutex prize_rows_mutex_;
  std::map<std::uint64_t, prize_row_t> prize_rows_;
  guarded_map_t<std::uint64_t, prize_entry_t> prize_log_;
  // After every row id loaded.
  std::atomic<std::uint64_t> next_grant_{1};
  // Prize-log keys of rows not stored yet: after every row id.
  std::atomic<std::uint64_t> next_unstored_key_{std::uint64_t{1} << 63};
  mutable std::mutex statistics_mutex_;
  std::vector<std::shared_ptr<::arena::statistics>> statistics_rows_;
  online_table_t online_users_;
  guarded_map_t<std::string, std::shared_ptr<client::center_user_login>> logins_;
  // Guarded by config_mutex_.
  std::shared_ptr<tapir_http::arena_kill_rank_week_ack> kill_rank_week_;
  guarded_map_t<std::int32_t, rank_periods_t> ranks_;
};

}  // namespace tapir::arena
