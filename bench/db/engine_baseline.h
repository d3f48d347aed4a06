#pragma once

// The bare engine doing the database object's writes, for baselines measured
// beside it: a file made by the object (same tables), opened the way the
// object opens it, and one prepared statement per write kept for the run.
//
//   sqlite3* raw = bench_db::open_as_service(dir + "/raw.db");
//   bench_db::singledata_insert_t insert(raw);
//   insert.run(match);                       // one implicit transaction
//   bench_db::describe(bench_db::connection_settings(raw));
//   sqlite3_close(raw);

#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace arena {
class prizelog;
class singledata;
class statistics;
}  // namespace arena

namespace bench_db {

// What decides the cost of a commit.
struct settings_t {
  std::string journal_mode;  // as PRAGMA journal_mode reports it
  int synchronous = -1;      // as PRAGMA synchronous reports it: 0 off .. 3 extra
};

// "journal_mode=delete synchronous=2 (FULL)".
std::string describe(const settings_t& settings);

// The settings of an open connection.
settings_t connection_settings(sqlite3* db);

// The settings of the connection a database object opens on a new file at
// path (left behind). The object offers no reads of its own connection, so
// it copies them into a table that another connection then reads.
bool db_object_settings(const std::string& path, settings_t& out);

// A new file at path with the database object's tables, opened read-write
// with nothing changed (as the object opens it); null on failure.
sqlite3* open_as_service(const std::string& path);

// One statement prepared for the run; null (not ready) when the engine
// refused its text.
class prepared_t {
 public:
  prepared_t(sqlite3* db, const char* sql);
  ~prepared_t();
  prepared_t(const prepared_t&) = delete;
  prepared_t& operator=(const prepared_t&) = delete;

  bool ready() const { return st_ != nullptr; }

 protected:
  sqlite3_stmt* st_ = nullptr;
};

// One match row per run() with the object's columns.
class singledata_insert_t : public prepared_t {
 public:
  explicit singledata_insert_t(sqlite3* db);
  bool run(const ::arena::singledata& m);
};

// One statistics row written per run(), replacing the row of (user, gamesid).
class statistics_replace_t : public prepared_t {
 public:
  explicit statistics_replace_t(sqlite3* db);
  bool run(const ::arena::statistics& s);
};

// One statistics row deleted per run(), by (user, gamesid).
class statistics_delete_t : public prepared_t {
 public:
  explicit statistics_delete_t(sqlite3* db);
  // rows: how many it deleted (0 or 1).
  bool run(const std::string& user, std::uint64_t gamesid, int& rows);
};

// One prize row per run(), its id given by the engine.
class prizelog_insert_t : public prepared_t {
 public:
  explicit prizelog_insert_t(sqlite3* db);
  bool run(const ::arena::prizelog& p);
};

// The daily trim of the matches: those with time < oldest_kept go. The
// number deleted, or -1 on failure.
long long delete_matches_before(sqlite3* db, std::int64_t oldest_kept);

// Runs a statement without results (begin, commit); false on failure.
bool exec(sqlite3* db, const char* sql);

}  // namespace bench_db
