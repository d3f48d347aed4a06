// Write rates of the database object: match rows and statistics replaces,
// each beside the bare engine doing the same write with one prepared
// statement reused (the floor of what a file on this disk allows). Every
// write is its own transaction, so the disk's sync time dominates: wall time.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "arena/db/db.h"
#include "over_watch.pb.h"

namespace {

// A fresh folder per run, removed afterwards.
class scratch_t {
 public:
  scratch_t() {
    std::string pattern = (std::filesystem::temp_directory_path() / "db_bench.XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~scratch_t() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

void discard_log(logger::level_t, const std::string&) {}

// The database object over a fresh file in a scratch folder.
struct scratch_db_t {
  scratch_t dir;
  tapir::arena::db_t db{discard_log};
  bool opened = db.open(dir.file("arena.db"));
};

std::shared_ptr<::arena::singledata> sample_match(std::int64_t i) {
  auto m = std::make_shared<::arena::singledata>();
  m->set_user_name("player" + std::to_string(i % 100));
  m->set_is_valid(true);
  m->set_map_name("map");
  m->set_state_info(::arena::singledata::win);
  m->set_pvp_type_info(::arena::singledata::quick);
  m->set_start_time(1700000000 + i);
  m->set_stop_time(1700000600 + i);
  m->set_duration_time(10);
  m->set_kills(static_cast<std::uint32_t>(i % 30));
  m->set_time(1700000600 + i);
  m->set_contribution(123);
  return m;
}

void BM_db_insert_singledata(benchmark::State& state) {
  scratch_db_t scratch;
  if (!scratch.opened) {
    state.SkipWithError("open failed");
    return;
  }
  tapir::arena::db_t& db = scratch.db;
  std::int64_t i = 0;
  for (auto _ : state) {
    std::int64_t rowid = 0;
    db.insert_singledata(sample_match(i++), rowid);
    benchmark::DoNotOptimize(rowid);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_db_insert_singledata)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_db_replace_statistics(benchmark::State& state) {
  scratch_db_t scratch;
  if (!scratch.opened) {
    state.SkipWithError("open failed");
    return;
  }
  tapir::arena::db_t& db = scratch.db;
  std::uint32_t i = 0;
  for (auto _ : state) {
    auto s = std::make_shared<::arena::statistics>();
    s->set_user("player" + std::to_string(i % 100));
    s->set_gamesid(i % 7);
    s->set_kills(i++);
    db.replace_statistics(s);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_db_replace_statistics)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Baseline: the same match insert through the engine, statement prepared once.
void BM_engine_insert_singledata(benchmark::State& state) {
  scratch_t dir;
  sqlite3* db = nullptr;
  sqlite3_open_v2(dir.file("raw.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                  nullptr);
  sqlite3_exec(db,
               "create table singledata(singledataid integer primary key autoincrement, user "
               "text not null, is_valid integer, time integer, map_name text, state_info "
               "integer, pvp_type_info integer, start_time integer, stop_time integer, "
               "duration_time integer, best_over_all integer, kills integer, bekills integer, "
               "continuoues integer, contribution integer)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "insert into singledata(user, is_valid, map_name, state_info, "
                     "pvp_type_info, start_time, stop_time, duration_time, best_over_all, "
                     "kills, bekills, continuoues, time, contribution) "
                     "values(?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                     -1, &st, nullptr);
  std::int64_t i = 0;
  for (auto _ : state) {
    auto m = sample_match(i++);
    sqlite3_bind_text(st, 1, m->user_name().data(), int(m->user_name().size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, m->is_valid());
    sqlite3_bind_text(st, 3, m->map_name().data(), int(m->map_name().size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 4, m->state_info());
    sqlite3_bind_int64(st, 5, m->pvp_type_info());
    sqlite3_bind_int64(st, 6, m->start_time());
    sqlite3_bind_int64(st, 7, m->stop_time());
    sqlite3_bind_int64(st, 8, m->duration_time());
    sqlite3_bind_int64(st, 9, m->is_best());
    sqlite3_bind_int64(st, 10, m->kills());
    sqlite3_bind_int64(st, 11, m->bekills());
    sqlite3_bind_int64(st, 12, m->continuoues());
    sqlite3_bind_int64(st, 13, m->time());
    sqlite3_bind_int64(st, 14, static_cast<std::int64_t>(m->contribution()));
    sqlite3_step(st);
    sqlite3_reset(st);
    benchmark::DoNotOptimize(sqlite3_last_insert_rowid(db));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_engine_insert_singledata)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
