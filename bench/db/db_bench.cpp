// Write rates of the database object: match rows and statistics replaces,
// each beside the bare engine doing the same write with one prepared
// statement reused (the floor of what a file on this disk allows), on a file
// with the same tables in the same folder. Every write is its own implicit
// transaction, as the service makes them, so the disk's sync time dominates:
// wall time. After the runs: the object's rate as a share of the engine's,
// and the journal mode and sync level its connection uses.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "arena/db/db.h"
#include "bench/db/engine_baseline.h"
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

// The bare engine over a fresh file with the object's tables.
struct scratch_engine_t {
  scratch_t dir;
  sqlite3* db = bench_db::open_as_service(dir.file("raw.db"));
  ~scratch_engine_t() { sqlite3_close(db); }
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

std::shared_ptr<::arena::statistics> sample_statistics(std::uint32_t i) {
  auto s = std::make_shared<::arena::statistics>();
  s->set_user("player" + std::to_string(i % 100));
  s->set_gamesid(i % 7);
  s->set_kills(i);
  return s;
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

// Baseline: the same match insert through the engine, statement prepared once.
void BM_engine_insert_singledata(benchmark::State& state) {
  scratch_engine_t scratch;
  bench_db::singledata_insert_t insert(scratch.db);
  if (!insert.ready()) {
    state.SkipWithError("open or prepare failed");
    return;
  }
  std::int64_t i = 0;
  for (auto _ : state) {
    insert.run(*sample_match(i++));
    benchmark::DoNotOptimize(sqlite3_last_insert_rowid(scratch.db));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_engine_insert_singledata)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_db_replace_statistics(benchmark::State& state) {
  scratch_db_t scratch;
  if (!scratch.opened) {
    state.SkipWithError("open failed");
    return;
  }
  tapir::arena::db_t& db = scratch.db;
  std::uint32_t i = 0;
  for (auto _ : state) db.replace_statistics(sample_statistics(i++));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_db_replace_statistics)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Baseline: the same replace through the engine, statement prepared once.
void BM_engine_replace_statistics(benchmark::State& state) {
  scratch_engine_t scratch;
  bench_db::statistics_replace_t replace(scratch.db);
  if (!replace.ready()) {
    state.SkipWithError("open or prepare failed");
    return;
  }
  std::uint32_t i = 0;
  for (auto _ : state) replace.run(*sample_statistics(i++));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_engine_replace_statistics)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The console output as usual, keeping each benchmark's wall time per write
// (the median when repeated) for the ratios printed afterwards.
class keeping_reporter_t : public benchmark::ConsoleReporter {
 public:
  keeping_reporter_t()
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if ((run.run_type == Run::RT_Iteration && run.repetitions <= 1) || median)
        seconds_per_write[run.run_name.function_name] =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::map<std::string, double> seconds_per_write;
};

void print_ratio(const keeping_reporter_t& reporter, const char* what, const std::string& ours,
                 const std::string& engine) {
  auto a = reporter.seconds_per_write.find(ours);
  auto b = reporter.seconds_per_write.find(engine);
  if (a == reporter.seconds_per_write.end() || b == reporter.seconds_per_write.end()) return;
  std::printf("%-18s db_t %8.1f/s  engine %8.1f/s  db_t/engine %5.1f%%\n", what, 1.0 / a->second,
              1.0 / b->second, 100.0 * b->second / a->second);
}

void print_settings() {
  scratch_t dir;
  bench_db::settings_t ours;
  if (bench_db::db_object_settings(dir.file("settings.db"), ours))
    std::printf("db_t connection:   %s\n", bench_db::describe(ours).c_str());
  sqlite3* raw = bench_db::open_as_service(dir.file("raw.db"));
  if (raw != nullptr)
    std::printf("engine connection: %s\n",
                bench_db::describe(bench_db::connection_settings(raw)).c_str());
  sqlite3_close(raw);
  std::printf("files in %s (SQLite %s)\n", std::filesystem::temp_directory_path().c_str(),
              sqlite3_libversion());
}

}  // namespace

int main(int argc, char** argv) {
  // A file's sync time drifts with whatever else uses the disk: by default
  // each benchmark runs in 5 repetitions, shuffled among the others, and the
  // ratios use the medians. Flags given on the command line come later and win.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, {repetitions.data(), interleave.data()});
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  argc = count;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  keeping_reporter_t reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\none write = one implicit transaction\n");
  print_ratio(reporter, "insert_singledata", "BM_db_insert_singledata",
              "BM_engine_insert_singledata");
  print_ratio(reporter, "replace_statistics", "BM_db_replace_statistics",
              "BM_engine_replace_statistics");
  print_settings();
  return 0;
}
