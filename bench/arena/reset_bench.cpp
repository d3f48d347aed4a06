// The daily reset at 23:58 on a busy netbar's database, generated for each
// case in a temp folder (never committed): 200 computers x 15 matches a day
// over 91 days (273,000 match rows), 4,000 players, 6,300 prizes and the
// chosen number of player statistics rows, split between per_day
// activities (up to 1,840 rows, deleted every night) and per_week ones
// (deleted on Sunday nights).
//
// In-process: the service's components over a copy of the file, the reset
// called for 23:58 of a recent Sunday or weekday, timed beside the bare
// engine doing the same deletes and the trim of old matches in one
// transaction on another copy (prepared once, bound per row), and the
// engine's time for one such delete in a transaction of its own (as the
// reset makes them: it shows the disk's sync time of the moment); and,
// while the reset runs, a match fed to the worker every 50 ms and an
// activity-list query asked every 20 ms: the longest delay of each.
//
// End to end: the arena executable on a third copy, its local clock put a
// few seconds before 23:58 of a Sunday or weekday by a TZ of its own; a
// stand-in main server granting every prize and asking the activity-list
// query every 100 ms, a terminal reporting a match every 0.5 s. The
// longest query round trip and match delay (until its record reaches the
// stand-in) in the reset window and at other times. The window runs from
// 23:58:00 until the service answers again as soon as asked.
//
// Aims: the reset at most 2x the bare engine; no match or query delayed by
// more than 100 ms (set at 9,100 statistics rows).
//
// Binds the fixed ports 15501 and 22201 (end to end), so ctest never runs
// it; best in a network namespace of its own (as root):
//   unshare -n sh -c 'ip link set lo up; build-rel/bin/reset_bench'
//   ... reset_bench --stats 9100 --day sunday --part inproc
// Without --stats and --day it runs three cases: a weekday and a Sunday at
// 4,200 rows, a Sunday at 9,100.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/arena/arena_copy.h"
#include "bench/arena/reset_bare.h"
#include "bench/arena/reset_e2e.h"
#include "bench/arena/reset_inproc.h"
#include "bench/arena/reset_volume.h"
#include "tests/support/local_time.h"
#include "tests/support/temp_dir.h"

namespace {

using bench_arena::figure;
using bench_arena::longest_t;
using bench_arena::verdict;
using bench_arena::volume_t;

// The service keeps matches for 90 days.
constexpr std::int64_t keep_seconds = 7776000;
constexpr double aim_ratio = 2.0;
constexpr double aim_delay_seconds = 0.1;
// Rows the engine deletes one transaction each, to time the disk's syncs.
constexpr std::size_t row_sample = 300;

struct options_t {
  std::vector<volume_t> cases;
  bool inproc = true;
  bool e2e = true;
};

bool parse(int argc, char** argv, options_t& o) {
  int stats = -1;
  int sunday = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!value) return false;
    ++i;
    if (arg == "--stats") {
      stats = std::atoi(value);
      if (stats <= 0 || stats > bench_arena::most_statistics_rows) return false;
    } else if (arg == "--day") {
      const std::string day = value;
      if (day != "sunday" && day != "weekday") return false;
      sunday = day == "sunday";
    } else if (arg == "--part") {
      const std::string part = value;
      if (part != "inproc" && part != "e2e" && part != "all") return false;
      o.inproc = part != "e2e";
      o.e2e = part != "inproc";
    } else {
      return false;
    }
  }
  if (stats < 0 && sunday < 0) {
    o.cases = {{4200, false}, {4200, true}, {9100, true}};
  } else {
    o.cases = {{stats < 0 ? 4200 : stats, sunday != 0}};
  }
  return true;
}

// 23:58 local of the latest date up to today that is (or is not) a Sunday.
std::int64_t recent_2358(bool sunday) {
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  for (int back = 0;; ++back) {
    const std::int64_t t = test_support::local_time(today.tm_year + 1900, today.tm_mon + 1,
                                                    today.tm_mday - back, 23, 58, 0);
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    if ((tm.tm_wday == 0) == sunday) return t;
  }
}

// One line a case, for the table at the end.
struct summary_t {
  std::string name;
  bool have_inproc = false;
  double reset = 0;
  double bare = 0;
  double match_delay = 0;
  double query_delay = 0;
  bool have_e2e = false;
  double e2e_query = 0;
  double e2e_match = 0;
};

bool run_inproc(const test_support::temp_dir_t& dir, const volume_t& v, summary_t& sum) {
  const auto keys = bench_arena::reset_keys(v);
  const std::string bare_file = dir.file("bare.db");
  const std::string reset_file = dir.file("inproc/arena.db");
  std::filesystem::create_directories(dir.file("inproc"));
  std::filesystem::copy_file(dir.file("volume.db"), bare_file);
  std::filesystem::copy_file(dir.file("volume.db"), reset_file);
  std::filesystem::copy_file(dir.file("volume.db"), dir.file("rows.db"));
  // The copies' pages go to disk now, not in the first commit timed below
  // nor in the background writeback while it runs.
  ::sync();

  const auto bare = bench_arena::bare_reset(bare_file, keys, std::time(nullptr) - keep_seconds);
  if (!bare.ok || bare.deleted != static_cast<long long>(keys.size())) {
    std::fprintf(stderr, "bare engine failed (%lld of %zu rows deleted)\n", bare.deleted,
                 keys.size());
    return false;
  }
  const double a_row = bench_arena::bare_seconds_a_row(dir.file("rows.db"), keys, row_sample);
  const std::int64_t reset_at = recent_2358(v.sunday);
  const auto r = bench_arena::run_inproc(reset_file, v, reset_at);
  if (!r.ok) {
    std::fprintf(stderr, "in-process run failed\n");
    return false;
  }
  const double ratio = r.reset_seconds / bare.seconds;
  const auto& d = r.delays;
  std::printf("in-process: bare engine, one transaction a row as the reset does them: %.2f ms a"
              " row (%zu rows), %.3f s for %zu\n",
              a_row * 1000, row_sample, a_row * static_cast<double>(keys.size()), keys.size());
  std::printf("in-process: reset %zu rows: %.3f s, bare engine %.3f s (deletes %.3f s, trim of"
              " %lld old matches %.3f s), ratio %.1fx  (aim: at most %.0fx -> %s)\n",
              keys.size(), r.reset_seconds, bare.seconds, bare.delete_seconds, bare.trimmed,
              bare.seconds - bare.delete_seconds, ratio, aim_ratio, verdict(ratio <= aim_ratio));
  std::printf("in-process: window %.2f s: longest match delay %s (%zu matches), activity-list"
              " query %s; at other times %s and %s\n",
              d.window_seconds, figure(d.matches_during).c_str(), d.matches_during.probes,
              figure(d.queries_during).c_str(), figure(d.matches_outside).c_str(),
              figure(d.queries_outside).c_str());
  if (r.refused > 0) std::printf("note: the database refused %zu statistics deletes\n", r.refused);
  sum.have_inproc = true;
  sum.reset = r.reset_seconds;
  sum.bare = bare.seconds;
  sum.match_delay = d.matches_during.seconds;
  sum.query_delay = d.queries_during.seconds;
  return true;
}

bool run_e2e(const test_support::temp_dir_t& dir, const volume_t& v, summary_t& sum) {
  const auto r = bench_arena::run_e2e(dir.file("volume.db"), v);
  if (r.tz.empty()) {
    std::fprintf(stderr, "no time zone puts 23:58 on such a day now\n");
    return false;
  }
  if (!r.ok) {
    std::fprintf(stderr, "end-to-end run failed or cut short (TZ=%s)\n", r.tz.c_str());
    return false;
  }
  std::printf("end to end (TZ=%s, %s 23:58): window %.2f s: longest web query %s, match delay"
              " %s; at other times %s and %s; %zu prizes granted\n",
              r.tz.c_str(), r.local_date.c_str(), r.delays.window_seconds,
              figure(r.delays.queries_during).c_str(), figure(r.delays.matches_during).c_str(),
              figure(r.delays.queries_outside).c_str(), figure(r.delays.matches_outside).c_str(),
              r.prizes_granted);
  if (r.weekly_as_daily)
    std::printf("note: no Sunday within a day of UTC now; the per_week activities went out as"
                " per_day ones, so the same rows go\n");
  if (!r.reset_logged) std::printf("note: the reset's first line is not in the service's log\n");
  sum.have_e2e = true;
  sum.e2e_query = r.delays.queries_during.seconds;
  sum.e2e_match = r.delays.matches_during.seconds;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  options_t o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: %s [--stats N (1..%d)] [--day sunday|weekday] [--part inproc|e2e|all]\n",
                 argv[0], bench_arena::most_statistics_rows);
    return 2;
  }
  bench_arena::catch_signals();

  std::vector<summary_t> sums;
  bool ok = true;
  for (const volume_t& v : o.cases) {
    if (bench_arena::interrupted) break;
    summary_t sum;
    sum.name = std::string(v.sunday ? "Sunday" : "weekday") + ", " +
               std::to_string(v.statistics_rows) + " rows";
    test_support::temp_dir_t dir("reset_bench");
    const auto start = bench_arena::clock_type::now();
    if (!bench_arena::write_volume(dir.file("volume.db"), v, std::time(nullptr))) {
      std::fprintf(stderr, "cannot generate the database in %s\n", dir.path().c_str());
      return 1;
    }
    std::printf("\n%s: %zu of them deleted at 23:58; %d matches, %d players, %d prizes"
                " (generated in %.1f s)\n",
                sum.name.c_str(), bench_arena::reset_keys(v).size(),
                bench_arena::computers * bench_arena::matches_per_computer_a_day *
                    bench_arena::days_of_matches,
                bench_arena::players, bench_arena::prizes, bench_arena::seconds_since(start));
    std::fflush(stdout);
    if (o.inproc) ok = run_inproc(dir, v, sum) && ok;
    std::fflush(stdout);
    if (o.e2e && !bench_arena::interrupted) ok = run_e2e(dir, v, sum) && ok;
    const double worst = std::max({sum.match_delay, sum.query_delay, sum.e2e_query, sum.e2e_match});
    std::printf("aim: no match or query delayed more than %.0f ms (set at 9,100 rows): longest"
                " %.3f s -> %s\n",
                aim_delay_seconds * 1000, worst, verdict(worst <= aim_delay_seconds));
    std::fflush(stdout);
    sums.push_back(sum);
  }

  std::printf("\n%-22s %9s %9s %7s %12s %12s %12s\n", "case", "reset s", "bare s", "ratio",
              "match delay", "e2e query", "e2e match");
  for (const auto& s : sums) {
    std::printf("%-22s", s.name.c_str());
    if (s.have_inproc) {
      std::printf(" %9.3f %9.3f %6.1fx %12.3f", s.reset, s.bare, s.reset / s.bare, s.match_delay);
    } else {
      std::printf(" %9s %9s %7s %12s", "-", "-", "-", "-");
    }
    if (s.have_e2e) {
      std::printf(" %12.3f %12.3f\n", s.e2e_query, s.e2e_match);
    } else {
      std::printf(" %12s %12s\n", "-", "-");
    }
  }
  return ok ? 0 : 1;
}
