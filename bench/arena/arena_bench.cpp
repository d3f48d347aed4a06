// Matches judged per second by the arena executable, end to end: a copy
// runs from a temp folder against a stand-in main server on 22201, one
// terminal connection sends N match results against 10 active activities,
// and the clock stops when the N-th tapir_http.arena_record reaches the
// stand-in. Beside it, in the same run and the same folder, the bare engine
// does N single-row insert transactions into a file with the same tables,
// and the writes the N matches make: one insert and one statistics replace
// per activity judged, each its own transaction. Sync times on a shared disk
// drift, so the three run in turns of N/5 matches and each total is summed
// over the turns.
//
// Then another program holding the database (hold_e2e.h): a fresh copy of
// the service under a steady stream of matches and activity-list queries,
// and a connection of the benchmark's own holding BEGIN IMMEDIATE on its
// config/arena.db for 10 s in the middle; the longest match delay and query
// round trip during the hold beside those at other times (aim: at most 2x),
// and every match and prize in the file afterwards.
//
// Binds the fixed ports: never from ctest; best in a network namespace of
// its own (as root), or under the shared port lock.
//   unshare -n sh -c 'ip link set lo up; build-rel/bin/arena_bench'
//   ... arena_bench [N] [--part throughput|hold|all] [--hold-seconds S]

#include <time.h>
#include <unistd.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/arena/arena_copy.h"
#include "bench/arena/hold_e2e.h"
#include "bench/arena/hold_report.h"
#include "bench/db/engine_baseline.h"
#include "core.pb.h"
#include "over_watch.pb.h"
#include "tapir_http.pb.h"
#include "tests/support/db_rows.h"
#include "tests/support/temp_dir.h"

namespace {

using bench_arena::clock_type;
using bench_arena::interrupted;
using bench_arena::seconds_since;
using bench_arena::wait_for;
constexpr int activity_count = 10;
// Players the matches are spread over (rows of usergamestatistics per activity).
constexpr int player_count = 50;
// Kills per match against a kill target no run reaches: every activity is
// judged to the end, its statistics row written, and no prize is asked for.
constexpr std::uint32_t kills_per_match = 1;
constexpr std::uint32_t unreachable_target = 1000000000;
// Turns the N matches are split into.
constexpr int turns = 5;


std::uint64_t activity_id(int i) { return 5 + 4 * static_cast<std::uint64_t>(i); }

std::string player_name(int i) { return "p" + std::to_string(i % player_count); }

// Activities that judge every match to the end without a prize.
std::shared_ptr<arena::activilys> activities() {
  auto list = std::make_shared<arena::activilys>();
  for (int i = 0; i < activity_count; ++i) {
    arena::info* a = list->add_infos();
    a->set_id(activity_id(i));
    a->set_name("act" + std::to_string(activity_id(i)));
    a->set_enable(true);
    a->set_type(arena::info::per_day);
    a->set_style(arena::info::kill);
    a->set_target(unreachable_target);
    a->set_mode(arena::singledata::quick);
    a->set_perday_cnt(3);
    a->set_rewards_type_info(core::reward);
    a->set_rewards_name("cola");
  }
  return list;
}

std::shared_ptr<arena::match_result> match(int i) {
  auto r = std::make_shared<arena::match_result>();
  arena::user_login* user = r->mutable_user();
  user->set_user_name(player_name(i));
  user->set_level(10);
  user->set_computer_name("12");
  user->set_ip("10.0.0.5");
  arena::singledata* data = r->mutable_data();
  // The match row's own player name: a row without one is not stored.
  data->set_user_name(player_name(i));
  data->set_duration_time(20);
  data->set_kills(kills_per_match);
  data->set_pvp_type_info(arena::singledata::quick);
  data->set_state_info(arena::singledata::win);
  data->set_start_time(1700000000 + i);
  return r;
}

// The row the engine writes for match i, as the service would store it.
arena::singledata stored_match(int i) {
  arena::singledata m = match(i)->data();
  m.set_time(1700000600 + i);
  return m;
}

// Activities of the records that reached the accumulation, so wrote a row.
std::size_t statistics_writes(const test_support::inbox_t& inbox) {
  std::size_t n = 0;
  for (const auto& record : inbox.messages<tapir_http::arena_record>())
    for (const auto& info : record->infos())
      if (info.is_suc() || info.memo().rfind("未达成活动达成条件", 0) == 0) ++n;
  return n;
}

// User + system CPU seconds of a process so far; -1 when unknown.
double cpu_seconds(int pid) {
  const std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
  // Fields after the command name, which is in parentheses and may hold spaces.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> fields;
  std::size_t at = close + 2;
  while (at < stat.size()) {
    std::size_t end = stat.find(' ', at);
    if (end == std::string::npos) end = stat.size();
    fields.push_back(stat.substr(at, end - at));
    at = end + 1;
  }
  // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
  if (fields.size() < 13) return -1;
  const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double own_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Wall and CPU time and transactions, summed over the turns.
struct tally_t {
  double seconds = 0;
  double cpu_seconds = 0;
  long long transactions = 0;
};

// A copy of the service with its stand-in main server and one terminal.
// The service is killed and reaped before the stand-in goes away.
class service_t {
 public:
  explicit service_t(const test_support::temp_dir_t& dir) : copy_(dir) {}

  bool start() { return copy_.start(bench_arena::all_day_config(), activities()); }

  // Sends matches [from, to) and waits for their records.
  bool run(int from, int to, tally_t& tally) {
    const auto& inbox = copy_.main().inbox;
    const long long counter_before = test_support::change_counter(file());
    const double cpu_before = cpu_seconds(copy_.pid());
    const auto start = clock_type::now();
    for (int i = from; i < to && !interrupted; ++i) copy_.terminal().send(match(i));
    const bool all = wait_for(inbox, "tapir_http.arena_record", static_cast<std::size_t>(to),
                              std::chrono::seconds(60) +
                                  std::chrono::milliseconds(200) * (to - from));
    tally.seconds += seconds_since(start);
    tally.cpu_seconds += cpu_seconds(copy_.pid()) - cpu_before;
    tally.transactions += test_support::change_counter(file()) - counter_before;
    if (!all)
      std::fprintf(stderr, "%zu of %d records arrived\n", inbox.count("tapir_http.arena_record"),
                   to);
    return all;
  }

  std::string file() const { return copy_.file(); }
  std::size_t statistics_writes() { return ::statistics_writes(copy_.main().inbox); }

 private:
  bench_arena::arena_copy_t copy_;
};

// The bare engine on a file of its own in the service's folder.
class engine_t {
 public:
  // replaces_per_match 0: single-row inserts only; otherwise each insert is
  // followed by that many statistics replaces, as a judged match writes.
  engine_t(const std::string& path, int replaces_per_match)
      : db_(bench_db::open_as_service(path)),
        insert_(db_),
        replace_(db_),
        replaces_per_match_(replaces_per_match) {}
  ~engine_t() { sqlite3_close(db_); }
  engine_t(const engine_t&) = delete;
  engine_t& operator=(const engine_t&) = delete;

  bool ready() const { return db_ != nullptr && insert_.ready() && replace_.ready(); }
  sqlite3* connection() const { return db_; }

  bool run(int from, int to, tally_t& tally) {
    std::vector<arena::singledata> rows;
    for (int i = from; i < to; ++i) rows.push_back(stored_match(i));
    arena::statistics s;
    bool ok = true;
    const double cpu_start = own_cpu_seconds();
    const auto start = clock_type::now();
    for (int i = from; i < to && !interrupted; ++i) {
      ok = insert_.run(rows[static_cast<std::size_t>(i - from)]) && ok;
      ++tally.transactions;
      const std::uint32_t games = static_cast<std::uint32_t>(i / player_count + 1);
      for (int a = 0; a < replaces_per_match_; ++a) {
        s.set_user(player_name(i));
        s.set_gamesid(activity_id(a));
        s.set_kills(games * kills_per_match);
        s.set_duration_times(20 * games);
        s.set_wins(games);
        s.set_continue_win(games);
        ok = replace_.run(s) && ok;
        ++tally.transactions;
      }
    }
    tally.seconds += seconds_since(start);
    tally.cpu_seconds += own_cpu_seconds() - cpu_start;
    return ok && !interrupted;
  }

 private:
  sqlite3* db_;
  bench_db::singledata_insert_t insert_;
  bench_db::statistics_replace_t replace_;
  int replaces_per_match_;
};

struct options_t {
  int matches = 500;
  bool throughput = true;
  bool hold = true;
  int hold_seconds = 10;
};

bool parse(int argc, char** argv, options_t& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      o.matches = std::atoi(arg.c_str());
      if (o.matches <= 0) return false;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (arg == "--part") {
      if (value != "throughput" && value != "hold" && value != "all") return false;
      o.throughput = value != "hold";
      o.hold = value != "throughput";
    } else if (arg == "--hold-seconds") {
      o.hold_seconds = std::atoi(value.c_str());
      if (o.hold_seconds <= 0 || o.hold_seconds > 600) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Matches judged end to end against the bare engine; false on failure.
bool run_throughput(int n) {
  test_support::temp_dir_t dir("arena_bench");
  service_t service(dir);
  if (!service.start()) return false;
  engine_t inserts(dir.file("config/bench_inserts.db"), 0);
  engine_t matches(dir.file("config/bench_matches.db"), activity_count);
  if (!inserts.ready() || !matches.ready()) {
    std::fprintf(stderr, "engine baseline files cannot be made\n");
    return false;
  }

  tally_t service_tally;
  tally_t insert_tally;
  tally_t match_tally;
  for (int turn = 0; turn < turns; ++turn) {
    const int from = n * turn / turns;
    const int to = n * (turn + 1) / turns;
    // Alternate who goes first, so neither always follows the other's syncs.
    const bool service_first = turn % 2 == 0;
    if (service_first && !service.run(from, to, service_tally)) return false;
    if (!inserts.run(from, to, insert_tally) || !matches.run(from, to, match_tally)) {
      std::fprintf(stderr, "engine baseline failed\n");
      return false;
    }
    if (!service_first && !service.run(from, to, service_tally)) return false;
  }
  const long long stored = test_support::count_rows(service.file(), "singledata");
  const std::size_t statistics = service.statistics_writes();

  bench_db::settings_t ours;
  const bool have_ours = bench_db::db_object_settings(dir.file("config/bench_settings.db"), ours);

  const double service_rate = n / service_tally.seconds;
  const double insert_rate = n / insert_tally.seconds;
  const double match_rate = n / match_tally.seconds;
  std::printf("files in %s (SQLite %s)\n", dir.path().c_str(), sqlite3_libversion());
  if (have_ours)
    std::printf("database object's connection (as the service opens config/arena.db): %s\n",
                bench_db::describe(ours).c_str());
  std::printf("engine baseline connection: %s\n",
              bench_db::describe(bench_db::connection_settings(inserts.connection())).c_str());
  std::printf("%d matches from one terminal connection, %d active activities, %d turns\n\n", n,
              activity_count, turns);

  std::printf("arena end to end        %8.1f matches/s  %6.3f s  %lld transactions on its file"
              " (%lld match rows, %zu statistics writes)\n",
              service_rate, service_tally.seconds, service_tally.transactions, stored, statistics);
  std::printf("engine, %d inserts     %8.1f /s         %6.3f s  %lld transactions\n", n,
              insert_rate, insert_tally.seconds, insert_tally.transactions);
  std::printf("ratio arena / engine inserts:            %5.1f%%  (aim: at least 90%%)\n\n",
              100.0 * service_rate / insert_rate);

  std::printf("engine, the same writes %8.1f matches/s  %6.3f s  %lld transactions"
              " (1 insert + %d replaces per match)\n",
              match_rate, match_tally.seconds, match_tally.transactions, activity_count);
  std::printf("ratio arena / engine, same transactions: %5.1f%%\n",
              100.0 * service_rate / match_rate);
  if (service_tally.transactions != match_tally.transactions)
    std::printf("note: the service committed %lld transactions, the engine %lld\n",
                service_tally.transactions, match_tally.transactions);
  if (service_tally.transactions > 0 && match_tally.transactions > 0)
    std::printf("per transaction: arena %.0f us wall, %.0f us CPU (whole process);"
                " engine %.0f us wall, %.0f us CPU; engine inserts alone %.0f us wall\n",
                1e6 * service_tally.seconds / service_tally.transactions,
                1e6 * service_tally.cpu_seconds / service_tally.transactions,
                1e6 * match_tally.seconds / match_tally.transactions,
                1e6 * match_tally.cpu_seconds / match_tally.transactions,
                1e6 * insert_tally.seconds / insert_tally.transactions);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  options_t o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: %s [matches, default 500] [--part throughput|hold|all]"
                 " [--hold-seconds S, default 10]\n",
                 argv[0]);
    return 2;
  }
  bench_arena::catch_signals();

  bool ok = true;
  if (o.throughput) ok = run_throughput(o.matches);
  std::fflush(stdout);
  if (o.hold && !bench_arena::interrupted) {
    if (o.throughput) std::printf("\n");
    const std::chrono::seconds hold(o.hold_seconds);
    ok = bench_arena::print_hold(bench_arena::run_hold(hold), hold) && ok;
  }
  return ok ? 0 : 1;
}
