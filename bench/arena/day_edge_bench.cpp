// The arena executable across the day's boundary, with its clock brought
// near by libfaketime (the Debian package faketime): a stop in the evening
// and a start the next morning on the same database (A), a recount between
// 23:58 and midnight followed by the first win after midnight (B), and the
// 23:58 reset, the 23:55 rankings and the midnight log file over several
// faked days at a speed-up (C), a morning start on a busy netbar's file
// with the activity list sent at once (S), a wall clock stepped past 23:58
// while the service runs (W), and activity lists that lack an activity
// after a night's downtime or at 23:58 (L); and, in process without
// libfaketime, the day walk holding arena's user state to the day model (M).
// Prints one line per case: what was done, what the rules expect, what
// happened, and whether they agree.
// A FAIL is a fault of the service; NOT MEASURED means the run itself did
// not work.
// The exit code is 0 either way: this is a measurement.
//
// Binds the fixed ports: never from ctest; best in a network namespace of
// its own (as root), or under the shared port lock.
//   unshare -n sh -c 'ip link set lo up; build/bin/arena_day_edge_bench'
//   ... arena_day_edge_bench [missed] [recount] [schedule] [start] [step] [lists] [restart]
//       [model] [--model-steps N] [--model-seeds a,b]   (default: all cases)
// DAY_EDGE_ARENA=/path/to/arena runs another build of the service.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench/arena/arena_copy.h"
#include "bench/arena/day_edge_arena.h"
#include "bench/arena/day_edge_clock.h"
#include "bench/arena/day_edge_model.h"
#include "bench/arena/day_edge_scenarios.h"

namespace {

const char* verdict_text(bench_arena::finding_t::verdict_t v) {
  switch (v) {
    case bench_arena::finding_t::pass:
      return "ok";
    case bench_arena::finding_t::fail:
      return "FAIL";
    default:
      return "NOT MEASURED";
  }
}

void print(const std::vector<bench_arena::finding_t>& findings) {
  for (const auto& f : findings) {
    std::printf("%-4s %-12s %s | expected: %s | happened: %s\n", f.name.c_str(),
                verdict_text(f.verdict), f.what.c_str(), f.expected.c_str(), f.happened.c_str());
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool missed = false, recount = false, schedule = false, start = false, step = false,
       lists = false, restart = false, model = false;
  std::size_t model_steps = 10000;
  std::vector<std::uint64_t> model_seeds = {1, 2};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--model-steps" && i + 1 < argc) {
      model_steps = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--model-seeds" && i + 1 < argc) {
      model_seeds = bench_arena::model_seeds_of(argv[++i]);
    } else if (a == "model") {
      model = true;
    } else if (a == "missed") {
      missed = true;
    } else if (a == "recount") {
      recount = true;
    } else if (a == "schedule") {
      schedule = true;
    } else if (a == "start") {
      start = true;
    } else if (a == "step") {
      step = true;
    } else if (a == "lists") {
      lists = true;
    } else if (a == "restart") {
      restart = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [missed] [recount] [schedule] [start] [step] [lists] [restart] "
                   "[model] [--model-steps N] [--model-seeds a,b]\n",
                   argv[0]);
      return 2;
    }
  }
  if (!(missed || recount || schedule || start || step || lists || restart || model))
    missed = recount = schedule = start = step = lists = restart = model = true;
  bench_arena::catch_signals();
  // The benchmark reads local times in the service's zone.
  setenv("TZ", bench_arena::service_tz, 1);
  tzset();
  // In process: needs no libfaketime.
  if (model) bench_arena::run_model(model_seeds, model_steps);
  if (!(missed || recount || schedule || start || step || lists || restart)) return 0;

  const std::string library = bench_arena::faketime_library();
  if (library.empty()) {
    std::printf("libfaketime not found (Debian package faketime): nothing measured\n");
    return 0;
  }
  // Before libfaketime in S, W and L: it arms a timer already due relative.
  const std::string shim = bench_arena::timer_shim_library();
  std::printf("arena across the day's boundary, TZ=%s, %s; timer preload (S, W, L): %s\n",
              bench_arena::service_tz, library.c_str(), shim.empty() ? "not found" : shim.c_str());
  std::printf("service: %s\n", bench_arena::arena_executable().c_str());
  std::printf("activities: 1 = per_day kills, target 10, 3 prizes a day; "
              "2 = per_week wins, target 5, 5 prizes a week\n");
  std::printf("FAIL: the service did not do what the rules ask (a fault); "
              "NOT MEASURED: the run itself did not work\n");
  std::fflush(stdout);
  if (missed) print(bench_arena::run_missed_resets(library));
  if (recount && !bench_arena::interrupted) print(bench_arena::run_recounts(library));
  if (schedule && !bench_arena::interrupted) print(bench_arena::run_schedule(library));
  if (start && !bench_arena::interrupted) print(bench_arena::run_busy_start(library, shim));
  if (step && !bench_arena::interrupted) print(bench_arena::run_clock_step(library, shim));
  if (lists && !bench_arena::interrupted) print(bench_arena::run_lists(library, shim));
  if (restart && !bench_arena::interrupted) print(bench_arena::run_restart(library, shim));
  return 0;
}
