/*
 * Shared setup for the database tests: inline helpers build prizelog, singledata and statistics
 * rows with only the fields the tests check. The fixture opens a db_t on config/arena.db in a
 * fresh temp folder. log_ is declared before db_, so its callback exists when db_ is built. raw()
 * opens a separate handle on the same path for direct SQL checks.
 */
#pragma once

// A database object over a fresh file in a temp folder, with its error lines
// captured.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "arena/db/db.h"
#include "over_watch.pb.h"
#include "tests/db/raw_db.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace db_test {

// Rows with the fields the tests look at.
inline std::shared_ptr<::arena::prizelog> prize_row(const std::string& user, std::uint64_t gamesid,
                                                    std::int64_t when = 0) {
  auto p = std::make_shared<::arena::prizelog>();
  p->set_user(user);
  p->set_gamesid(gamesid);
  // With when left at 0, obtaintime stays unset.
  if (when != 0) p->set_obtaintime(when);
  return p;
}

inline std::shared_ptr<::arena::singledata> match_row(const std::string& user, std::int64_t time) {
  auto m = std::make_shared<::arena::singledata>();
  m->set_user_name(user);
  m->set_time(time);
  return m;
}

inline std::shared_ptr<::arena::statistics> stats_row(const std::string& user,
                                                      std::uint64_t gamesid, std::uint32_t kills) {
  auto s = std::make_shared<::arena::statistics>();
  s->set_user(user);
  s->set_gamesid(gamesid);
  s->set_kills(kills);
  return s;
}

using log_lines_t = test_support::log_capture_t;

class db_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("config/arena.db");
    ASSERT_TRUE(db_.open(path_));
  }

  raw_db_t raw() { return raw_db_t(path_); }

  test_support::temp_dir_t dir_{"arena_db"};
  log_lines_t log_;
  tapir::arena::db_t db_{log_.callback()};
  std::string path_;
};

}  // namespace db_test
