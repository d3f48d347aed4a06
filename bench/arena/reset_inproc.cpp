#include "bench/arena/reset_inproc.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "arena/data_mgr.h"
#include "arena/db/db.h"
#include "arena/user_msg.h"
#include "arena/user_msg_impl.h"
#include "bench/arena/arena_copy.h"
#include "framework/task/timing_task_service.h"
#include "over_watch.pb.h"
#include "tapir_http.pb.h"
#include "tests/support/wait.h"

namespace bench_arena {

namespace {

using std::chrono::milliseconds;

// How often a match comes: its own writes (eight transactions) take about
// 10 ms, and up to 30 ms on a busy shared disk, so the worker keeps up
// outside the reset and a delay measured is the reset's.
constexpr milliseconds feed_interval(50);
constexpr milliseconds ask_interval(20);
// Matches and queries before and after the reset, for the figures outside.
constexpr milliseconds around_reset(500);
constexpr int warm_up_matches = 5;

// Runs fn every interval on a thread of its own until stopped.
class ticker_t {
 public:
  ticker_t(std::function<void()> fn, milliseconds interval)
      : thread_([this, fn = std::move(fn), interval] {
          while (!stop_) {
            fn();
            std::this_thread::sleep_for(interval);
          }
        }) {}
  ~ticker_t() { stop(); }
  ticker_t(const ticker_t&) = delete;
  ticker_t& operator=(const ticker_t&) = delete;
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void no_voice(const std::string&, const std::vector<std::uint32_t>&,
              const std::vector<std::uint32_t>&, const std::vector<std::string>&) {}

}  // namespace

inproc_result_t run_inproc(const std::string& path, const volume_t& v, std::int64_t reset_at) {
  inproc_result_t out;
  probe_log_t matches;
  probe_log_t queries;
  std::atomic<std::size_t> refused{0};
  log_callback_t log = [&refused](logger::level_t level, const std::string& text) {
    if (level == logger::error && text.find("table[usergamestatistics]") != std::string::npos)
      ++refused;
  };
  // The match's record is the last thing it sends: it is judged and stored.
  tapir::pb::send_fn_t send = [&matches](const tapir::pb::message_ptr_t& m) {
    if (const auto* record = dynamic_cast<const tapir_http::arena_record*>(m.get()))
      matches.arrived(static_cast<std::uint64_t>(record->start_time()));
    return true;
  };

  tapir::arena::db_t db(log);
  if (!db.open(path)) return out;
  tapir::arena::data_mgr_t data(log, &db);
  data.load(std::filesystem::path(path).parent_path() / "no_history.dat");
  task::timing_task_service_t timing(log);  // never started: the reset is called below
  // Debug lines off, as the service runs at its usual level.
  tapir::arena::user_msg_t users(log, no_voice, send, &data, &timing, [] { return false; });
  data.set_config(all_day_config());
  const auto list = activity_list(v);
  for (const auto& a : list->infos())
    data.insert_activity(a.id(), std::make_shared<arena::info>(a));
  users.rebuild_prize_counts();
  users.start();
  // The day before the reset measured was reset: it is the one due.
  users.state().set_last_reset(reset_at - 1);

  auto feed = [&] {
    const std::uint64_t n = matches.sent();
    const auto match = numbered_match(n);
    users.on_single_data(match->user().ip(), match);
  };
  // First matches run on cold statements and pages; not measured.
  for (int i = 0; i < warm_up_matches; ++i) {
    const auto match = numbered_match(first_warm_up_number + static_cast<std::uint64_t>(i));
    users.on_single_data(match->user().ip(), match);
  }
  std::promise<void> warm;
  users.post_task([&warm] { warm.set_value(); });
  if (warm.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) return out;

  auto request = std::make_shared<tapir_http::arena_activilys_req>();
  request->set_ip(computer_address(0));
  auto ask = [&] {
    const std::uint64_t n = queries.sent();
    users.on_cli_load_activily({}, request);
    queries.arrived(n);
  };

  time_point_t start;
  time_point_t end;
  {
    ticker_t feeder(feed, feed_interval);
    ticker_t asker(ask, ask_interval);
    std::this_thread::sleep_for(around_reset);
    start = std::chrono::steady_clock::now();
    try {
      users.state().daily_reset_at(reset_at);
    } catch (const std::exception&) {
      return out;
    }
    end = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(around_reset);
  }
  const bool all_judged = test_support::wait_until(
      [&] { return interrupted || matches.unanswered() == 0; },
      std::chrono::seconds(120));

  out.reset_seconds = seconds_of(end - start);
  // The matches queued behind the reset still wait for each other after it:
  // the window lasts until the worker is back to answering at once.
  out.delays = delays_around(matches, queries, start, end - start);
  out.refused = refused;
  out.ok = all_judged && !interrupted;
  return out;
}

}  // namespace bench_arena
