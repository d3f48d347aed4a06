#include "bench/arena/reset_bare.h"

#include <sqlite3.h>

#include <chrono>

#include "bench/db/engine_baseline.h"

namespace bench_arena {

namespace {

using clock_type = std::chrono::steady_clock;

double since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

}  // namespace

bare_reset_t bare_reset(const std::string& path,
                        const std::vector<std::pair<std::string, std::uint64_t>>& keys,
                        std::int64_t oldest_kept) {
  bare_reset_t out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return out;
  }
  {
    bench_db::statistics_delete_t del(db);
    if (del.ready()) {
      const auto start = clock_type::now();
      bool ok = bench_db::exec(db, "begin");
      for (const auto& [user, id] : keys) {
        int rows = 0;
        ok = ok && del.run(user, id, rows);
        out.deleted += rows;
      }
      out.delete_seconds = since(start);
      out.trimmed = bench_db::delete_matches_before(db, oldest_kept);
      ok = ok && out.trimmed >= 0 && bench_db::exec(db, "commit");
      out.seconds = since(start);
      out.ok = ok;
    }
  }
  sqlite3_close(db);
  return out;
}

}  // namespace bench_arena
