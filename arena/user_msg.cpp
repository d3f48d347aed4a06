/*
 * Takes match results, checks the stored configuration's enable flag and daily window, and either
 * queues the match for one worker thread or answers each activity with a not_achieved message. The
 * worker takes tasks in order from a deque guarded by a mutex and condition variable. A null task
 * wakes it, and it ends only once stop is set, so every match queued before stop() still runs.
 * Each queued match first enters the current day, then stores the single data and judges it
 * against every activity. Its messages collect in an outbox that sends them when the task returns.
 * start() loads the stored statistics and last reset unless load() already did, then schedules the
 * daily reset.
 */
#include "arena/user_msg.h"

#include <exception>
#include <utility>

#include "arena/data_mgr.h"
#include "arena/day_boundary.h"
#include "arena/db/db.h"
#include "arena/local_time.h"
#include "arena/names.h"
#include "arena/text.h"
#include "arena/user_msg_impl.h"
#include "framework/logger/write_log.h"
#include "framework/task/daily_at.h"
#include "framework/task/timing_task_service.h"
#include "framework/util/crash_report.h"
#include "framework/util/time_window.h"
#include "over_watch.pb.h"
#include "tapir_http.pb.h"

namespace tapir::arena {

namespace {

// The configuration's window ends are seconds after local midnight; the
// window test takes them less 8 hours.
constexpr std::int64_t window_offset = 28800;

// "H:M" of base + seconds in local time, each -1 when it has no local time.
std::string hour_minute(std::int64_t base, std::int64_t seconds) {
  std::tm tm{};
  // When local_tm fails, both stay -1 and the result reads "-1:-1".
  int hour = -1;
  int minute = -1;
  if (local_tm(base + seconds, tm)) {
    hour = tm.tm_hour;
    minute = tm.tm_min;
  }
  return std::to_string(hour) + ":" + std::to_string(minute);
}

}  // namespace

bool basic_config_in_window(const ::arena::basic_config& config) {
  // Both ends move by the same offset, so a configured start of 36000 is tested as 7200.
  return util::in_daily_window(config.start_time() - window_offset,
                               config.stop_time() - window_offset);
}

bool basic_config_active(const ::arena::basic_config& config) {
  // Short-circuits, so the window is not read at all while the configuration is disabled.
  return config.enable() && basic_config_in_window(config);
}

user_msg_t::impl::impl(log_callback_t log_fn, voice_fn_t voice_fn, send_fn_t send_fn,
                       data_mgr_t* data_mgr, task::timing_task_service_t* timing_service,
                       std::function<bool()> debug_fn)
    : log(std::move(log_fn)),
      voice(std::move(voice_fn)),
      send(std::move(send_fn)),
      data(data_mgr),
      timing(timing_service),
      debug_enabled(std::move(debug_fn)) {
  // Until start reads the database's day: nothing to catch up.
  day.begin_at(task::last_time_of_day(now_seconds(), daily_reset_second));
}

std::string user_msg_t::impl::player_at(const std::string& address) {
  // The name is returned as a copy, so it stays valid after the lock is released; an unknown
  // address gives an empty string.
  std::lock_guard<std::mutex> lock(players_by_ip.mutex);
  auto it = players_by_ip.players.find(address);
  return it == players_by_ip.players.end() ? std::string() : it->second;
}

bool user_msg_t::impl::clear_statistics(std::uint64_t activity, const std::string& player) {
  std::lock_guard<std::mutex> lock(user_statistics.mutex);
  auto a = user_statistics.records.find(activity);
  if (a == user_statistics.records.end()) return false;
  auto p = a->second.find(player);
  // A missing entry and a null stored pointer both give false, and nothing is written to the
  // database.
  if (p == a->second.end() || !p->second) return false;
  clear_statistics_counters(*p->second);
  // Written under the table's mutex so the stored row follows the order of
  // the in-memory changes.
  data->db()->replace_statistics(std::make_shared<::arena::statistics>(*p->second));
  return true;
}

user_msg_t::user_msg_t(log_callback_t log, voice_fn_t voice, send_fn_t send, data_mgr_t* data,
                       task::timing_task_service_t* timing, std::function<bool()> debug_enabled)
    : impl_(std::make_unique<impl>(std::move(log), std::move(voice), std::move(send), data, timing,
                                   std::move(debug_enabled))) {}

// The worker lambda captures this, so the thread must be joined before impl_ is destroyed.
user_msg_t::~user_msg_t() { stop(); }

void user_msg_t::stop() {
  // Returns at once when start never ran or stop already joined, so a second call does nothing.
  if (!impl_->worker.joinable()) return;
  // Behind every match already queued: each is stored and judged first.
  impl_->stop = true;
  // The null task goes behind everything already queued, so the FIFO worker reaches it last.
  post_task(nullptr);
  impl_->worker.join();
}

void user_msg_t::impl::load_stored(std::int64_t now) {
  for (const auto& row : data->statistics_rows()) {
    // Null rows are skipped.
    if (!row) continue;
    std::lock_guard<std::mutex> lock(user_statistics.mutex);
    // A later row for the same activity and player replaces an earlier one.
    user_statistics.records[row->gamesid()][row->user()] = row;
  }
  load_last_reset(now);
}

// Reads the time from day_clock, so a test can set it.
void user_msg_t::load() { impl_->load_stored(impl_->day_clock()); }

bool user_msg_t::start() {
  const std::int64_t now = impl_->day_clock();
  bool loaded = false;
  {
    std::lock_guard<std::mutex> lock(impl_->day.mutex);
    // The flag is read under the day's mutex; it being set means load() already read the stored
    // state.
    loaded = impl_->day.loaded;
  }
  if (!loaded) impl_->load_stored(now);

  impl_->worker = std::thread([this] {
    util::install_thread_signal_stack();
    worker_loop();
  });

  // Never cancelled: the handle is not kept.
  task::add_daily_at(*impl_->timing, daily_reset_second, daily_reset_first_due(now),
                     [this](std::int64_t due) { daily_reset(due); });
  return true;
}

void user_msg_t::post_task(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(impl_->tasks.mutex);
    // Pushed under the queue's lock; the notify follows after the lock is released.
    impl_->tasks.tasks.push_back(std::move(task));
  }
  impl_->tasks.ready.notify_one();
}

void user_msg_t::worker_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(impl_->tasks.mutex);
      // The predicate guards against spurious wakeups and against a notify sent before the wait
      // began.
      impl_->tasks.ready.wait(lock, [this] { return !impl_->tasks.tasks.empty(); });
      task = std::move(impl_->tasks.tasks.front());
      impl_->tasks.tasks.pop_front();
    }
    if (!task) {
      // A null task without stop set is dropped, and the loop waits again.
      if (!impl_->stop) continue;
      write_log(impl_->log, logger::debug, "arena task exit...");
      return;
    }
    // An exception derived from std::exception is logged, and the worker goes on with the next
    // task.
    try {
      task();
    } catch (const std::exception& e) {
      write_log(impl_->log, logger::error, "%s", e.what());
    }
  }
}

tapir::pb::message_ptr_t user_msg_t::on_single_data(
    const std::string& address, const std::shared_ptr<::arena::match_result>& result) {
  impl_->log_debug(logger::trace, "tapir::arena::user_msg_t::on_single_data");

  auto user = std::make_shared<::arena::user_login>(result->user());
  auto data = std::make_shared<::arena::singledata>(result->data());
  // Stamped when it arrives, so a match queued behind others keeps the time it was received.
  data->set_time(now_seconds());

  const auto config = impl_->data->get_config();
  if (basic_config_active(*config)) {
    // The shared pointers and a copy of the address keep everything the task needs alive until it
    // runs.
    post_task([this, user, data, address] { process_match_result(user, data, address); });
    return nullptr;
  }

  write_log(impl_->log, logger::notice, ARENA_GBK("活动未开启[%d %d~%d]"),
            config->enable() ? 1 : 0, config->start_time(), config->stop_time());

  const std::int64_t base = util::daily_window_base();
  auto reply = std::make_shared<::arena::not_achieved>();
  reply->set_ip(address);
  reply->set_msg("上局比赛，未在活动有效期内，请在" + hour_minute(base, config->start_time()) +
                 "——" + hour_minute(base, config->stop_time()) + "参与活动！");
  // One message, its id changed per activity: each send encodes at once.
  impl_->data->for_each_activity([&](std::uint64_t id, const activity_ptr_t&) {
    // Each send goes out before the next iteration changes the id.
    reply->set_activily_id(id);
    impl_->send(reply);
  });
  return nullptr;
}

void user_msg_t::process_match_result(const std::shared_ptr<::arena::user_login>& user,
                                      const std::shared_ptr<::arena::singledata>& data,
                                      const std::string& address) {
  // Everything the match sends waits for its end (an exception's included):
  // the rows it reports are stored by then, and the messages leave together.
  // From 23:58 on, the match counts toward the new day.
  impl_->enter_day(impl_->day_clock());

  // Declared before scope, so scope's destructor runs first and unhooks the outbox before the
  // outbox's own destructor sends.
  match_outbox_t outbox(impl_->send, impl_->log);
  // Unhooked on every way out, before the outbox sends.
  struct outbox_scope_t {
    user_msg_t::impl& state;
    ~outbox_scope_t() { state.match_outbox = nullptr; }
  } scope{*impl_};
  impl_->match_outbox = &outbox;

  // The match is stored before any activity judges it.
  impl_->data->add_single_data(data, user->computer_name());

  auto record = std::make_shared<tapir_http::arena_record>();
  record->set_center_user_id(impl_->data->find_login(address).first);
  record->set_computer_num(user->computer_name());
  record->set_time(data->time());
  record->set_role(user->user_name());
  record->set_mode(mode_name(data->pvp_type_info()));
  record->set_start_time(data->start_time());

  impl_->data->for_each_activity([&](std::uint64_t, const activity_ptr_t& activity) {
    tapir_http::arena_record_info* entry = record->add_infos();
    // Each activity gets a fresh holder, so one activity's figures never reach another's.
    auto holder = std::make_shared<::arena::statistics>();
    if (impl_->judge_activity(activity, user, data, holder, address, entry)) {
      report_rewards(address, activity, user->user_name(), user->computer_name());
    }
  });

  impl_->send_of_match(record);
  // exchange clears the flag and reads it in one step, so each setting leads to one note.
  if (impl_->new_figures.exchange(false)) impl_->note_new_figures();
}

}  // namespace tapir::arena
