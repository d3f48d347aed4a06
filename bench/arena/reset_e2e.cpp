#include "bench/arena/reset_e2e.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/arena/arena_copy.h"
#include "bench/arena/zone_shift.h"
#include "client.pb.h"
#include "over_watch.pb.h"
#include "tapir_http.pb.h"
#include "tests/support/log_files.h"
#include "tests/support/temp_dir.h"

namespace bench_arena {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The service starts this long before the reset: start-up, configuration
// and a stretch of ordinary work to compare with.
constexpr std::int64_t lead_seconds = 12;
constexpr milliseconds query_interval(100);
constexpr int queries_per_match = 5;
// The run goes on at least this long after 23:58 and after the stall,
// and until the reset's line is in the log (flushed every 10 s) or the cap.
constexpr seconds shortest_run_after(12);
constexpr seconds after_stall(3);
constexpr seconds log_wait_cap(30);
constexpr seconds run_cap(150);
// Answers older than this are late: the stall is not over.
constexpr milliseconds late(1000);
constexpr int warm_up_matches = 5;
const char* const reset_line = "clear single prize...";

std::string date_text(std::int64_t utc) {
  std::time_t t = static_cast<std::time_t>(utc);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%a %Y-%m-%d", &tm);
  return text;
}

bool any_late(const probe_log_t& log, time_point_t now) {
  for (const auto& s : log.spans())
    if (!s.done && now - s.sent > late) return true;
  return false;
}

}  // namespace

e2e_result_t run_e2e(const std::string& database, volume_t v) {
  e2e_result_t out;
  test_support::temp_dir_t dir("reset_bench_e2e");
  std::filesystem::create_directories(dir.file("config"));
  std::filesystem::copy_file(database, dir.file("config/arena.db"));
  // The copy's pages go to disk now, not in the service's first commit nor
  // in the background writeback during the reset.
  ::sync();

  const auto utc_now = std::chrono::system_clock::now();
  const std::int64_t utc_seconds =
      std::chrono::duration_cast<seconds>(utc_now.time_since_epoch()).count();
  auto zone = zone_for(utc_seconds, daily_reset_second - lead_seconds, v.sunday);
  if (!zone && v.sunday) {
    zone = zone_for(utc_seconds, daily_reset_second - lead_seconds, false);
    v.weekly_as_daily = true;
  }
  if (!zone) return out;
  out.tz = zone->tz;
  out.weekly_as_daily = v.weekly_as_daily;
  out.local_date = date_text(zone->local_midnight_utc + zone->offset);
  const time_point_t reset_at =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          seconds(zone->utc_of(daily_reset_second)) - utc_now.time_since_epoch());

  probe_log_t matches;
  probe_log_t queries;
  std::atomic<std::size_t> granted{0};
  arena_copy_t arena(dir, {"TZ=" + zone->tz});
  arena.main().set_auto_reply(granting_probe_reply(matches, queries, granted));
  std::vector<tapir::pb::message_ptr_t> logins;
  for (int i = 0; i < match_computers; ++i) logins.push_back(computer_login(i));
  if (!arena.start(all_day_config(), activity_list(v), logins)) return out;

  // First matches run on cold statements and pages; not measured.
  for (int i = 0; i < warm_up_matches; ++i)
    arena.terminal().send(numbered_match(first_warm_up_number + static_cast<std::uint64_t>(i)));
  if (!wait_for(arena.main().inbox, "tapir_http.arena_record", warm_up_matches, seconds(30)))
    return out;

  const std::string log_folder = dir.file("log");
  for (int tick = 0; !interrupted; ++tick) {
    const auto now = std::chrono::steady_clock::now();
    if (now > reset_at + run_cap) break;
    if (now > reset_at + shortest_run_after && !any_late(matches, now) &&
        !any_late(queries, now) &&
        now - stall_end({matches.spans(), queries.spans()}, reset_at, late) > after_stall) {
      if (!out.reset_logged)
        out.reset_logged = test_support::occurrences(test_support::read_log_folder(log_folder),
                                                     reset_line) > 0;
      if (out.reset_logged || now > reset_at + log_wait_cap) break;
    }
    auto request = std::make_shared<tapir_http::arena_activilys_req>();
    request->set_ip(std::to_string(queries.sent()));
    arena.main().send_to_last(request);
    if (tick % queries_per_match == 0) arena.terminal().send(numbered_match(matches.sent()));
    std::this_thread::sleep_until(now + query_interval);
  }
  // The last ones still on their way.
  const auto give_up = std::chrono::steady_clock::now() + seconds(5);
  while (!interrupted && std::chrono::steady_clock::now() < give_up &&
         (matches.unanswered() > 0 || queries.unanswered() > 0))
    std::this_thread::sleep_for(milliseconds(20));

  out.delays = delays_around(matches, queries, reset_at, late);
  out.ok = !interrupted && matches.unanswered() == 0 && queries.unanswered() == 0;
  out.prizes_granted = granted;
  return out;
}

}  // namespace bench_arena
