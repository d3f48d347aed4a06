#include "bench/arena/churn_run.h"

#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "bench/arena/arena_copy.h"
#include "bench/arena/churn_link.h"
#include "bench/arena/churn_traffic.h"
#include "tapir_http.pb.h"
#include "tests/support/child_process.h"
#include "tests/support/db_rows.h"
#include "tests/support/fake_peer.h"
#include "tests/support/wait.h"

namespace bench_arena::churn {

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr seconds start_wait(15);
// Poll interval for wait_until and for the main loop's drop and hang checks.
constexpr milliseconds step(50);
// The link is dropped somewhere in this part of the run.
constexpr double drop_from = 0.35;
// Together with drop_from, this puts the drop between 35% and 65% of s.seconds. For 150 s, that is
// between 52.5 s and 97.5 s.
constexpr double drop_to = 0.65;
// Holds end this long before the matches stop: what they kept is stored by
// then.
constexpr double holds_margin = 10;
// Waits for the last matches' records and the answers due within 2 s.
constexpr seconds records_wait(20);
// Answering continues this long after the records wait, so answers due within 2 s still go out.
constexpr seconds answers_tail(3);

double since(time_point_t from, time_point_t to) {
  return std::chrono::duration<double>(to - from).count();
}

clock_type::duration of_seconds(double s) {
  return std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(s));
}

// Polls done every step until it holds or the wait runs out. The final call gives a done that
// turned true during the last sleep its chance. An interruption ends the polling early, but the
// call still returns done().
bool wait_until(const std::function<bool()>& done, clock_type::duration wait) {
  const auto deadline = clock_type::now() + wait;
  while (!interrupted && clock_type::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(step);
  }
  return done();
}

}  // namespace

phase_result_t run_phase(const std::string& exe, const std::string& folder,
                         const phase_settings_t& s) {
  phase_result_t out;
  records_t rec;
  main_link_t link(rec, s.seed * 11 + 5);
  if (!link.listen()) {
    out.error = "cannot bind 22201";
    return out;
  }
  if (!test_support::port_is_free(terminal_port)) {
    out.error = "port 15501 in use";
    return out;
  }
  auto process = std::make_unique<test_support::child_process_t>(
      exe, std::vector<std::string>{}, folder, folder + "/output.txt");
  // The announcement on the link must come first, then the terminal port must open. If either is
  // missing within start_wait, the phase ends with the child's output in the error.
  if (!wait_until([&] { return link.announced(); }, start_wait) ||
      !test_support::wait_port_open(terminal_port)) {
    out.error = "arena did not start: " + process->output();
    return out;
  }
  auto state = std::make_shared<tapir_http::arena_state_req>();
  state->set_ip("bench");
  // The state request goes after the setup; link.open() turning true is taken as the configuration
  // being accepted.
  if (!send_setup(link, s.periods) || !link.send(state) ||
      !wait_until([&] { return link.open(); }, start_wait)) {
    out.error = "arena did not take the configuration";
    return out;
  }
  std::vector<std::unique_ptr<test_support::fake_client_t>> terminals;
  std::vector<test_support::fake_client_t*> raw;
  for (int i = 0; i < players; ++i) {
    terminals.push_back(std::make_unique<test_support::fake_client_t>());
    if (!terminals.back()->connect(terminal_port)) {
      out.error = "a terminal cannot connect to 15501";
      return out;
    }
    raw.push_back(terminals.back().get());
  }
  // started is set only once every terminal has connected; errors before this leave it false.
  out.started = true;

  traffic_settings_t ts;
  ts.list_least_ms = s.list_least_ms;
  ts.list_most_ms = s.list_most_ms;
  ts.first_match = s.first_match;
  ts.seed = s.seed;
  ts.periods = s.periods;
  traffic_t traffic(link, rec, raw, ts);
  const auto start = clock_type::now();
  out.traffic_start = start;
  const auto end = start + of_seconds(s.seconds);
  traffic.start();
  std::unique_ptr<holds_t> holds;
  // Holds start a second into the traffic and end holds_margin seconds before the matches stop.
  // The last argument says whether that span fits three long write holds.
  if (s.holds)
    holds = std::make_unique<holds_t>(folder + "/config/arena.db", start + seconds(1),
                                      end - of_seconds(holds_margin), s.seed,
                                      s.seconds - holds_margin >= 3 * long_write_hold_seconds);
  std::mt19937 rng(s.seed * 13 + 7);
  // drop_at is in seconds from start. With s.seconds 150 and a draw of 0.5: 150 * (0.35 + 0.3 *
  // 0.5) = 75.
  const double drop_at =
      s.seconds * (drop_from + (drop_to - drop_from) * std::uniform_real_distribution<>(0, 1)(rng));
  // Without drop_link the drop counts as done already, so the loop never drops.
  bool dropped = !s.drop_link;
  auto link_seen = start;
  while (!interrupted && clock_type::now() < end) {
    if (!dropped && since(start, clock_type::now()) >= drop_at) {
      dropped = true;
      out.drop_at = since(start, clock_type::now());
      if (!link.drop()) {
        out.error = "the link was down when it was to be dropped";
        break;
      }
    }
    const auto now = clock_type::now();
    // A service that never comes back on the link answers nothing either.
    if (link.link() != 0) link_seen = now;
    const double waited =
        std::max(rec.oldest_unanswered_query(now), since(link_seen, now));
    if (waited >= hang_seconds) {
      out.hung = true;
      out.hung_after = since(start, clock_type::now());
      break;
    }
    std::this_thread::sleep_for(step);
  }
  // Matches stop first, so the record wait has a fixed count to reach while lists and queries keep
  // going.
  traffic.stop_matches();
  if (holds) {
    holds->stop();
    out.holds = holds->summary();
  }
  out.traffic_seconds = since(start, clock_type::now());
  if (!out.hung) {
    // Records sent while the link was down never come: the file tells too.
    const std::string file = folder + "/config/arena.db";
    wait_until(
        [&] {
          const auto sent = static_cast<long long>(rec.matches_sent());
          return static_cast<long long>(rec.matches_recorded()) >= sent ||
                 test_support::count_rows(file, "singledata") >= sent;
        },
        records_wait);
    const auto tail_end = clock_type::now() + answers_tail;
    // Answers due before tail_end still go out; the extra second after it lets them arrive before
    // traffic stops.
    link.stop_answering_after(tail_end);
    std::this_thread::sleep_until(tail_end + seconds(1));
  } else {
    // A hung service gets no further answers.
    link.stop_answering_after(clock_type::now());
  }
  traffic.stop();

  const auto term = clock_type::now();
  // When stop returns no code, exit_seconds and exit_code stay at -1.
  const auto code =
      process->stop(SIGTERM, std::chrono::duration_cast<milliseconds>(of_seconds(exit_wait_seconds)));
  if (code) {
    out.exit_seconds = since(term, clock_type::now());
    out.exit_code = *code;
  }
  process.reset();
  terminals.clear();

  // Only drops that came back give an away time; with several, the last one wins.
  for (const auto& d : rec.drops())
    if (d.came_back) out.drop_away = since(d.at, d.back);
  out.reports = rec.reports();
  out.queries = rec.queries();
  out.lists = rec.lists();
  out.matches_sent = rec.matches_sent();
  out.matches_recorded = rec.matches_recorded();
  out.answers_sent = link.answers_sent();
  out.answers_unsent = link.answers_unsent();
  if (interrupted && out.error.empty()) out.error = "interrupted";
  return out;
}

bool read_prizes(const std::string& file, std::vector<prize_row_t>& out, std::string& error) {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "select gamesid, user, obtaintime from prizelog", -1, &st,
                               nullptr) == SQLITE_OK;
  // If the open or prepare failed, ok is false and the loop is skipped. SQLITE_DONE ends the loop
  // normally. Any other step result fails, leaving the rows read so far in out.
  while (ok) {
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      ok = false;
      break;
    }
    prize_row_t r;
    r.activity = static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
    const unsigned char* text = sqlite3_column_text(st, 1);
    // A NULL user reads as an empty name.
    r.player = text ? reinterpret_cast<const char*>(text) : "";
    r.obtained = sqlite3_column_int64(st, 2);
    out.push_back(std::move(r));
  }
  // With no handle the open failed outright; otherwise sqlite's message tells why.
  if (!ok) error = db ? sqlite3_errmsg(db) : "cannot open " + file;
  // Reached on every path; finalize and close both accept null.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ok;
}

}  // namespace bench_arena::churn
