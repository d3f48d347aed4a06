// The real arena under churn: activity lists arriving often (each one a
// recount of the prize log), a main server answering some prize reports
// late and dropping its link once, 24 terminals winning 20 matches a
// second, and another program holding the database most of the time. Then
// SIGTERM, and a restart on the same file. Prints the figures judged on
// the bench's side (see churn_figures.h for the words).
//
//   unshare -n sh -c 'ip link set lo up; build-rel/bin/arena_churn_bench [--seconds 150]
//       [--seed 1] [--list-ms 100-130] [--restart-seconds 10]'

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "bench/arena/arena_copy.h"
#include "bench/arena/churn_figures.h"
#include "bench/arena/churn_options.h"
#include "bench/arena/churn_plan.h"
#include "bench/arena/churn_run.h"
#include "tests/support/db_rows.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace bench_arena::churn;

// The range activity runs from just before the start to a few days on.
constexpr std::int64_t range_lead = 60;
constexpr std::int64_t range_days = 3;
// Numbers of the restart's matches, apart from the first phase's.
constexpr std::uint64_t restart_first_match = 1000000;

int usage() {
  std::fprintf(stderr,
               "usage: arena_churn_bench [--seconds N] [--seed S] [--list-ms A-B]"
               " [--restart-seconds N]\n");
  return 2;
}

bool parse(int argc, char** argv, options_t& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (arg == "--seconds") {
      o.seconds = std::atof(value.c_str());
    } else if (arg == "--seed") {
      o.seed = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (arg == "--restart-seconds") {
      o.restart_seconds = std::atof(value.c_str());
    } else if (arg == "--list-ms") {
      if (std::sscanf(value.c_str(), "%d-%d", &o.list_least_ms, &o.list_most_ms) != 2)
        return false;
    } else {
      return false;
    }
  }
  return o.seconds >= 5 && o.restart_seconds >= 0 && o.list_least_ms > 0 &&
         o.list_most_ms >= o.list_least_ms;
}

}  // namespace

int main(int argc, char** argv) {
  options_t o;
  if (!parse(argc, argv, o)) return usage();
  bench_arena::catch_signals();

  test_support::temp_dir_t dir("arena_churn");
  std::filesystem::create_directories(dir.file("config"));
  // An installation's empty history file, so the log holds the run's own lines.
  test_support::write_file(dir.file("config/arena_user_history_data.dat"), std::string(4, '\0'));
  const std::string exe =
      test_support::install_copy(std::string(TAPIR_BIN_DIR) + "/arena", dir.path());
  const std::string file = dir.file("config/arena.db");

  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  periods_t periods;
  periods.now = now;
  periods.range_start = now - range_lead;
  periods.range_stop = now + range_days * 86400;
  std::string error;
  // Older than the current week: every period starts empty.
  if (!seed_prizes(file, seeded_prize_rows, week_start(now) - 1, o.seed, error)) {
    std::printf("churn: run failed: %s\n", error.c_str());
    return 1;
  }

  churn_outcome_t out;
  out.options = o;
  std::vector<prize_row_t> rows;
  if (!read_prizes(file, rows, error)) {
    std::printf("churn: run failed: reading the prize rows: %s\n", error.c_str());
    return 1;
  }
  out.held_at_start = in_period_counts(rows, periods);

  phase_settings_t s;
  s.seconds = o.seconds;
  s.list_least_ms = o.list_least_ms;
  s.list_most_ms = o.list_most_ms;
  s.seed = o.seed;
  s.periods = periods;
  out.first = run_phase(exe, dir.path(), s);
  out.match_rows = test_support::count_rows(file, "singledata");
  const long long all_prizes = test_support::count_rows(file, "prizelog");
  out.prize_rows = all_prizes < 0 ? -1 : all_prizes - seeded_prize_rows;

  if (out.first.started && o.restart_seconds > 0 && !bench_arena::interrupted) {
    rows.clear();
    phase_settings_t r = s;
    r.seconds = o.restart_seconds;
    r.holds = false;
    r.drop_link = false;
    r.first_match = restart_first_match;
    r.periods.now = static_cast<std::int64_t>(std::time(nullptr));
    if (read_prizes(file, rows, error)) {
      out.held_at_restart = in_period_counts(rows, r.periods);
      out.restarted = true;
      out.restart = run_phase(exe, dir.path(), r);
    } else {
      std::printf("restart: cannot read the prize rows: %s\n", error.c_str());
    }
  }
  print_outcome(out);
  const std::int64_t end = static_cast<std::int64_t>(std::time(nullptr));
  if (!in_period(limited_activities().front(), end, periods))
    std::printf("note: the run crossed local midnight: the per-day figures are off\n");
  return out.first.started && out.first.error.empty() ? 0 : 1;
}
