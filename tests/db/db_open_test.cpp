// Opening the database: file, folder and tables made when missing; data kept
// across opens; a failed open reported once.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "tests/db/db_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using db_test::log_lines_t;
using db_test::raw_db_t;

// Checks how tapir::arena::db_t opens its file. A first open makes the missing folder, the file
// and four tables whose column order is fixed, and a reopen of an older file keeps its rows and
// adds the absent tables. A path that cannot be opened returns false with one log line carrying
// the engine's text, and an unopened database absorbs inserts but refuses selects. Each test looks
// at the file through a separate raw_db_t connection and expects log.numbered() to be empty
// whenever nothing went wrong.
TEST(db_open, creates_folder_file_and_tables) {
  test_support::temp_dir_t dir("arena_db");
  // The config subfolder does not exist yet, so open has to create it before the engine can make
  // the file.
  std::string path = dir.file("config/arena.db");
  log_lines_t log;
  tapir::arena::db_t db(log.callback());
  ASSERT_TRUE(db.open(path));
  EXPECT_TRUE(std::filesystem::is_regular_file(path));

  raw_db_t raw(path);
  // Names starting with sqlite_ belong to the engine itself, so they are filtered out and only the
  // application's tables are compared.
  EXPECT_EQ(raw.rows("select name from sqlite_master where type = 'table' and name not like "
                     "'sqlite_%' order by name"),
            (std::vector<std::string>{"dayreset", "prizelog", "singledata", "usergamestatistics"}));
  // Statistics rows are written and read by position: the declared order is
  // part of the file format.
  EXPECT_EQ(raw.rows("select name from pragma_table_info('usergamestatistics')"),
            (std::vector<std::string>{"user", "gamesid", "duration_times", "best_over_all",
                                      "kills", "bekills", "continuoues", "continue_win",
                                      "continue_fail", "wins", "header_img_id"}));
  EXPECT_EQ(raw.rows("select name from pragma_table_info('prizelog')"),
            (std::vector<std::string>{"prizelogid", "gamesid", "user", "obtaintime",
                                      "computernumber"}));
  EXPECT_TRUE(log.numbered().empty());
}

TEST(db_open, reopen_keeps_rows_and_completes_missing_tables) {
  test_support::temp_dir_t dir("arena_db");
  std::string path = dir.file("arena.db");
  {
    raw_db_t raw(path);  // an older file that has only the prize log
    raw.exec(R"sql(CREATE TABLE "prizelog" ("prizelogid" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL DEFAULT 0,"gamesid" INTEGER NOT NULL DEFAULT 0,"user" TEXT NOT NULL DEFAULT "","obtaintime" INTEGER DEFAULT 0,"computernumber" TEXT DEFAULT ""))sql");
    raw.exec("insert into prizelog(gamesid, user, obtaintime, computernumber) "
             "values(3, 'old', 10, 'pc1')");
  }
  log_lines_t log;
  // Both rounds open the same file. The first must add the three absent tables without touching
  // the old prize row, and the second finds everything already in place.
  for (int round = 0; round < 2; ++round) {
    tapir::arena::db_t db(log.callback());
    ASSERT_TRUE(db.open(path));
    std::vector<std::string> users;
    db.select_prizelog([&](const std::shared_ptr<::arena::prizelog>& row) {
      users.push_back(row->user());
    });
    EXPECT_EQ(users, std::vector<std::string>{"old"});

    auto stats = std::make_shared<::arena::statistics>();
    stats->set_user("p" + std::to_string(round));
    // Each round writes statistics under its own user (p0, then p1), so the final count of 2 shows
    // the first round's row survived the second open.
    db.replace_statistics(stats);
    std::int64_t rowid = 0;
    auto match = std::make_shared<::arena::singledata>();
    match->set_user_name("p");
    db.insert_singledata(match, rowid);
    // singledata starts empty in this file, so the row ids run 1, then 2, across the rounds, which
    // proves the first round's row persisted.
    EXPECT_EQ(rowid, round + 1);
  }
  raw_db_t raw(path);
  EXPECT_EQ(raw.one("select count(*) from usergamestatistics"), "2");
  EXPECT_TRUE(log.numbered().empty());
}

TEST(db_open, unopenable_path_logs_the_engine_text) {
  test_support::temp_dir_t dir("arena_db");
  // The folder cannot be made: a file stands in its place.
  test_support::write_file(dir.file("config"), "not a folder");
  log_lines_t log;
  tapir::arena::db_t db(log.callback());
  // Creating the folder config fails because a regular file already has that name, so the engine
  // cannot open the path.
  EXPECT_FALSE(db.open(dir.file("config/arena.db")));
  EXPECT_EQ(log.numbered(), std::vector<std::string>{"5 unable to open database file"});
}

TEST(db_open, operations_on_an_unopened_database_do_nothing) {
  log_lines_t log;
  tapir::arena::db_t db(log.callback());
  EXPECT_FALSE(db.exec_once("select 1"));

  auto prize = std::make_shared<::arena::prizelog>();
  prize->set_user("p");
  std::int64_t rowid = 42;
  // Absorbed; nothing was inserted, so no row id is reported.
  EXPECT_TRUE(db.insert_prizelog(prize, rowid));
  // rowid came in as 42 and is overwritten with 0, so a caller never keeps a stale id for a row
  // that was not written.
  EXPECT_EQ(rowid, 0);
  // A select that reads nothing is refused, never taken for an empty table.
  int rows = 0;
  EXPECT_FALSE(db.select_prizelog([&](const std::shared_ptr<::arena::prizelog>&) { ++rows; }));
  EXPECT_FALSE(db.select_statistics([&](const std::shared_ptr<::arena::statistics>&) { ++rows; }));
  EXPECT_EQ(rows, 0);
  // There are three lines, one per refused insert or select, and exec_once adds none. The insert
  // line shows unset fields as 0 or empty.
  EXPECT_EQ(log.numbered(),
            (std::vector<std::string>{
                "5 insert class std::shared_ptr<class arena::prizelog> error: session not open; "
                "table[prizelog] user[p] gamesid[0] rewards_name[] obtaintime[0]",
                "5 select class arena::prizelog error: session not open; table[prizelog]",
                "5 select class arena::statistics error: session not open; "
                "table[usergamestatistics]"}));
}

}  // namespace
