#include "bench/arena/hold_e2e.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/arena/arena_copy.h"
#include "bench/arena/reset_volume.h"
#include "bench/arena/timed_hold.h"
#include "client.pb.h"
#include "over_watch.pb.h"
#include "tapir_http.pb.h"
#include "tests/support/db_rows.h"
#include "tests/support/log_files.h"
#include "tests/support/temp_dir.h"

namespace bench_arena {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds query_interval(100);
constexpr int queries_per_match = 5;
constexpr int warm_up_matches = 5;
// Ordinary work before the lock, to compare with.
constexpr seconds lead(10);
// After the commit: the kept writes are tried every second, and stored in
// one transaction that the service's own writes wait for.
constexpr seconds catch_up(2);
// Ordinary work after the window, to compare with.
constexpr seconds tail(10);
// Answers older than this are late: the service is not answering yet.
constexpr milliseconds late(1000);
constexpr seconds run_cap_beyond_hold(60);
// Waits for the answers still on their way, the rows and the log line.
constexpr seconds answers_wait(5);
constexpr seconds rows_wait(10);
// The service writes its log out every 10 s.
constexpr seconds log_wait(12);
constexpr milliseconds poll_step(20);

const char* const kept_ending = "; kept for a later try";
const char* const stored_line = "kept writes stored: rows[";
const char* const error_level = " error [";
constexpr std::size_t lost_samples = 3;

bool any_late(const probe_log_t& log, time_point_t now) {
  for (const auto& s : log.spans())
    if (!s.done && now - s.sent > late) return true;
  return false;
}

// Polls until done() holds or the wait passes; false on timeout or signal.
template <typename Fn>
bool poll(std::chrono::steady_clock::duration wait, Fn done) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (done()) return true;
    if (interrupted || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll_step);
  }
}

void read_log(const std::string& folder, hold_result_t& out) {
  const std::string text = test_support::read_log_folder(folder);
  out.kept_lines = 0;
  out.lost_lines = 0;
  out.lost_samples.clear();
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(error_level) == std::string::npos) continue;
    if (line.find(kept_ending) != std::string::npos) {
      ++out.kept_lines;
    } else if (++out.lost_lines <= lost_samples) {
      out.lost_samples.push_back(line);
    }
  }
  out.stored_lines = 0;
  out.stored_rows = 0;
  const std::string what = stored_line;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++out.stored_lines;
    out.stored_rows += std::atoll(text.c_str() + at + what.size());
  }
}

}  // namespace

hold_result_t run_hold(seconds hold) {
  hold_result_t out;
  test_support::temp_dir_t dir("arena_bench_hold");
  // An installation's empty history file (a zero length), so that the only
  // error lines of the log are the run's own.
  std::filesystem::create_directories(dir.file("config"));
  test_support::write_file(dir.file("config/arena_user_history_data.dat"), std::string(4, '\0'));
  probe_log_t matches;
  probe_log_t queries;
  std::atomic<std::size_t> granted{0};
  arena_copy_t arena(dir);
  arena.main().set_auto_reply(granting_probe_reply(matches, queries, granted));
  std::vector<tapir::pb::message_ptr_t> logins;
  for (int i = 0; i < match_computers; ++i) logins.push_back(computer_login(i));
  if (!arena.start(all_day_config(), activity_list(volume_t{}), logins)) {
    out.error = "the service did not start";
    return out;
  }

  // First matches run on cold statements and pages; not measured.
  for (int i = 0; i < warm_up_matches; ++i)
    arena.terminal().send(numbered_match(first_warm_up_number + static_cast<std::uint64_t>(i)));
  if (!wait_for(arena.main().inbox, "tapir_http.arena_record", warm_up_matches, seconds(30))) {
    out.error = "the warm-up matches got no records";
    return out;
  }

  const std::string file = arena.file();
  const auto& inbox = arena.main().inbox;
  const auto hold_at = std::chrono::steady_clock::now() + lead;
  // Rows the file holds once what was kept until the commit is stored.
  std::atomic<long long> due{0};
  std::atomic<double> stored_after{-1};
  timed_hold_t holder(file, hold_at, hold, [&] {
    const auto committed = std::chrono::steady_clock::now();
    due = static_cast<long long>(inbox.count("tapir_http.arena_record"));
    if (poll(rows_wait, [&] { return test_support::count_rows(file, "singledata") >= due; }))
      stored_after = seconds_of(std::chrono::steady_clock::now() - committed);
  });

  const auto cap = hold_at + hold + run_cap_beyond_hold;
  for (int tick = 0; !interrupted; ++tick) {
    const auto now = std::chrono::steady_clock::now();
    if (holder.done() && !holder.times().ok) break;
    if (now > cap) break;
    if (holder.released()) {
      const auto& t = holder.times();
      const auto quiet =
          stall_end({matches.spans(), queries.spans()}, t.taken, t.released - t.taken + catch_up);
      if (holder.done() && now > quiet + tail && !any_late(matches, now) && !any_late(queries, now))
        break;
    }
    auto request = std::make_shared<tapir_http::arena_activilys_req>();
    request->set_ip(std::to_string(queries.sent()));
    arena.main().send_to_last(request);
    if (tick % queries_per_match == 0) arena.terminal().send(numbered_match(matches.sent()));
    std::this_thread::sleep_until(now + query_interval);
  }
  poll(answers_wait, [&] { return matches.unanswered() == 0 && queries.unanswered() == 0; });
  // It ends soon on a signal too: its waits look at it.
  while (!holder.done()) std::this_thread::sleep_for(poll_step);

  const hold_times_t& t = holder.times();
  if (!t.ok) {
    out.error = interrupted ? "interrupted" : "the lock: " + t.error;
    return out;
  }
  out.hold_seconds = seconds_of(t.released - t.taken);
  out.begin_wait_seconds = seconds_of(t.taken - t.asked);
  const auto shortest = t.released - t.taken + catch_up;
  out.delays = delays_around(matches, queries, t.taken, shortest);
  const auto m = matches.spans();
  const auto q = queries.spans();
  const auto window_end = stall_end({m, q}, t.taken, shortest);
  const auto now = std::chrono::steady_clock::now();
  out.matches_while_locked = longest_overlapping(m, t.taken, t.released, now);
  out.queries_while_locked = longest_overlapping(q, t.taken, t.released, now);
  out.matches_after_commit = longest_overlapping(m, t.released, window_end, now);
  out.queries_after_commit = longest_overlapping(q, t.released, window_end, now);
  out.rows_due_at_commit = due;
  out.stored_after_commit_seconds = stored_after;

  out.matches_sent = warm_up_matches + matches.count();
  // The grants of the last matches may still be on their way.
  poll(rows_wait, [&] {
    out.match_rows = test_support::count_rows(file, "singledata");
    out.prize_rows = test_support::count_rows(file, "prizelog");
    return out.match_rows == static_cast<long long>(out.matches_sent) &&
           out.prize_rows == static_cast<long long>(granted.load());
  });
  out.prizes_granted = granted;

  const std::string log_folder = dir.file("log");
  poll(log_wait, [&] {
    read_log(log_folder, out);
    return out.stored_lines > 0 || out.kept_lines == 0;
  });
  out.ok = !interrupted && matches.unanswered() == 0 && queries.unanswered() == 0;
  if (interrupted) out.error = "interrupted";
  return out;
}

}  // namespace bench_arena
