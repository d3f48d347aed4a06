/*
 * Times a reset's statistics deletes straight on the SQLite engine through a prepared bench_db
 * delete. bare_reset runs every key's delete and the trim of old matches between one begin and
 * commit. bare_seconds_a_row runs a sample of deletes with no explicit transaction around them.
 * Each opens an existing file read-write and closes it after the delete object's scope ends.
 */
#include "bench/arena/reset_bare.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>

#include "bench/db/engine_baseline.h"

namespace bench_arena {

namespace {

using clock_type = std::chrono::steady_clock;

double since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

}  // namespace

namespace {

sqlite3* open_file(const std::string& path) {
  sqlite3* db = nullptr;
  // sqlite3_open_v2 can hand back a handle even when it fails, so that handle is closed before
  // returning null.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) return db;
  sqlite3_close(db);
  return nullptr;
}

}  // namespace

double bare_seconds_a_row(const std::string& path,
                          const std::vector<std::pair<std::string, std::uint64_t>>& keys,
                          std::size_t sample) {
  sqlite3* db = open_file(path);
  if (db == nullptr) return -1;
  double out = -1;
  {
    bench_db::statistics_delete_t del(db);
    const std::size_t n = std::min(sample, keys.size());
    // No keys or a zero sample gives -1 instead of dividing by zero.
    bool ok = del.ready() && n > 0;
    const auto start = clock_type::now();
    for (std::size_t i = 0; i < n && ok; ++i) {
      int rows = 0;
      // Each sampled key must delete exactly one row; e.g. 300 rows in 1.5 s give 0.005 s a row.
      ok = del.run(keys[i].first, keys[i].second, rows) && rows == 1;
    }
    if (ok) out = since(start) / static_cast<double>(n);
  }
  sqlite3_close(db);
  return out;
}

bare_reset_t bare_reset(const std::string& path,
                        const std::vector<std::pair<std::string, std::uint64_t>>& keys,
                        std::int64_t oldest_kept) {
  bare_reset_t out;
  sqlite3* db = open_file(path);
  if (db == nullptr) return out;
  {
    bench_db::statistics_delete_t del(db);
    if (del.ready()) {
      const auto start = clock_type::now();
      bool ok = bench_db::exec(db, "begin");
      for (const auto& [user, id] : keys) {
        int rows = 0;
        // After a failure later deletes are skipped, but rows already deleted stay counted.
        ok = ok && del.run(user, id, rows);
        out.deleted += rows;
      }
      // Stopping here makes seconds less delete_seconds the trim plus the commit.
      out.delete_seconds = since(start);
      out.trimmed = bench_db::delete_matches_before(db, oldest_kept);
      // A negative trim count marks failure.
      ok = ok && out.trimmed >= 0 && bench_db::exec(db, "commit");
      out.seconds = since(start);
      out.ok = ok;
    }
  }
  sqlite3_close(db);
  return out;
}

}  // namespace bench_arena
