#pragma once

// A database object over a fresh file in a temp folder, with its error lines
// captured.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "arena/db/db.h"
#include "over_watch.pb.h"
#include "tests/db/raw_db.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace db_test {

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
