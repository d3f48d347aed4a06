/*
 * Runs arena's real user state against a SQLite file in a temp folder as the code side of the day
 * walk, with a clock that only the walk moves. start builds the database, the data manager, a
 * timing service that is never started and the user state, in that order, and stop takes them down
 * in reverse. The log callback counts day resets, and the send callback collects match records
 * that match waits for on a condition variable. Side connections to the same file play another
 * program: one holds the write lock, one refuses prize rows for a single grant, and one drops the
 * day table between a stop and a start.
 */
#include "tests/arena/day_walk_arena.h"

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "arena/data_mgr.h"
#include "arena/db/db.h"
#include "arena/user_msg.h"
#include "arena/user_msg_impl.h"
#include "framework/task/timing_task_service.h"
#include "over_watch.pb.h"
#include "tapir_http.pb.h"
#include "tests/arena/day_model.h"

namespace arena_test {

namespace {

// Only a worker that is stuck takes this long for one match.
constexpr std::chrono::seconds match_deadline{60};
// The kept writes are tried once a second: only a service that stopped
// storing them takes this long.
constexpr std::chrono::seconds stored_deadline{30};
// How long the walk's own connections wait for the service's.
constexpr int aside_busy_ms = 10000;

// Refuses every prize row for good, as a full disk would, and nothing else.
const char* const refuse_prizes =
    "CREATE TRIGGER walk_refuses_prizes BEFORE INSERT ON prizelog "
    "BEGIN SELECT RAISE(ABORT, 'no room for the prize'); END";
// Dropped right after the one refused grant, so later prize rows are stored again.
const char* const accept_prizes = "DROP TRIGGER walk_refuses_prizes";

// resets counts only info-level log lines equal to this text.
const char* const reset_line = "clear per day user prize...";

::arena::info::activily_type type_of(model_kind_t kind) {
  // Any kind other than per_week and single maps to per_day.
  switch (kind) {
    case model_kind_t::per_week: return ::arena::info::per_week;
    case model_kind_t::single: return ::arena::info::single;
    default: return ::arena::info::per_day;
  }
}

// make_info names activities with this and match finds them in records by it, so both must use the
// same form.
std::string name_of(std::uint32_t activity) { return "act" + std::to_string(activity); }

// Builds an enabled, kill-style quick activity from the model's entry, taking its target and using
// the model's limit as perday_cnt.
std::shared_ptr<::arena::info> make_info(const model_activity_t& a) {
  auto info = std::make_shared<::arena::info>();
  info->set_id(a.id);
  info->set_name(name_of(a.id));
  info->set_enable(true);
  info->set_type(type_of(a.kind));
  info->set_style(::arena::info::kill);
  info->set_target(a.target);
  info->set_mode(::arena::singledata::quick);
  info->set_user_grade(1);
  info->set_perday_cnt(a.limit);
  info->set_rewards_name("prize" + std::to_string(a.id));
  return info;
}

// p1 at 10.0.0.1, p2 at 10.0.0.2.
std::string ip_of(const std::string& player) { return "10.0.0." + player.substr(1); }

}  // namespace

// log_ is set before start because the database and data manager are built with it.
day_walk_arena_t::day_walk_arena_t(std::int64_t start) : clock_(start) {
  log_ = [this](logger::level_t level, const std::string& text) {
    if (level == logger::info && text == reset_line) ++resets_;
  };
  this->start();
}

// A held transaction is committed and closed first, so stop's last try of the kept writes is not
// met by the lock.
day_walk_arena_t::~day_walk_arena_t() {
  if (holder_) release(false);
  stop();
}

void day_walk_arena_t::start() {
  // The order matters: the data manager is built on the open database, and the user state is built
  // on the data manager and the timing service.
  db_ = std::make_unique<tapir::arena::db_t>(log_);
  db_->open(dir_.file("arena.db"));
  data_ = std::make_unique<tapir::arena::data_mgr_t>(log_, db_.get());
  data_->load(dir_.file("no_history.dat"));
  // As the service: from here on another program's lock keeps writes back.
  db_->start_kept_writes();
  // Active all day.
  auto config = std::make_shared<::arena::basic_config>();
  config->set_enable(true);
  config->set_start_time(0);
  config->set_stop_time(86399);
  data_->set_config(config);
  // Never started: the walk runs the 23:58 task itself.
  timing_ = std::make_unique<task::timing_task_service_t>(log_);
  users_ = std::make_unique<tapir::arena::user_msg_t>(
      log_, [](const std::string&, const std::vector<std::uint32_t>&,
               const std::vector<std::uint32_t>&, const std::vector<std::string>&) {},
      [this](const tapir::pb::message_ptr_t& m) {
        on_send(m);
        return true;
      },
      data_.get(), timing_.get(), [] { return false; });
  auto& state = users_->state();
  // The service reads now from clock_, so set_clock and task change what it sees without a
  // restart.
  state.day_clock = [this] { return clock_.load(); };
  state.load_stored(clock_);
  users_->start();
}

void day_walk_arena_t::stop() {
  // The user state goes first, since it was handed raw pointers to the timing service and the data
  // manager.
  users_.reset();
  timing_.reset();
  // The last try, while the prize log is there to hear of kept prizes.
  if (db_) db_->stop_kept_writes();
  data_.reset();
  db_.reset();
}

void day_walk_arena_t::restart(bool older_file, int release_ms) {
  std::thread releaser;
  if (holder_) {
    // Frees the hold release_ms into stop, so the last try of the kept writes may meet the lock
    // either still taken or already let go; release(false) does not wait.
    releaser = std::thread([this, release_ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(release_ms));
      release(false);
    });
  }
  stop();
  if (releaser.joinable()) releaser.join();
  // Done while no service has the file open.
  if (older_file) drop_day_table();
  start();
}

void day_walk_arena_t::exec_aside(const char* sql) {
  sqlite3* db = nullptr;
  bool done = sqlite3_open_v2(dir_.file("arena.db").c_str(), &db, SQLITE_OPEN_READWRITE,
                              nullptr) == SQLITE_OK;
  std::string error;
  if (done) {
    // Waits up to 10 s for the service's connection instead of failing on a busy file.
    sqlite3_busy_timeout(db, aside_busy_ms);
    // A test's file needs no flush to the disk, which costs the walk's time.
    done = sqlite3_exec(db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!done) error = sqlite3_errmsg(db);
  }
  sqlite3_close(db);
  // The message carries the statement and SQLite's error.
  if (!done) throw std::runtime_error(std::string("day walk: ") + sql + ": " + error);
}

// Polls every 10 ms until no write is kept, and throws after 30 s.
void day_walk_arena_t::wait_kept_stored() {
  const auto until = std::chrono::steady_clock::now() + stored_deadline;
  while (db_->kept_writes() != 0) {
    if (std::chrono::steady_clock::now() > until)
      throw std::runtime_error("day walk: the kept writes are not stored");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void day_walk_arena_t::hold() {
  // A second hold while one is on does nothing.
  if (holder_) return;
  const bool held = sqlite3_open_v2(dir_.file("arena.db").c_str(), &holder_,
                                    SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                    sqlite3_busy_timeout(holder_, aside_busy_ms) == SQLITE_OK &&
                    sqlite3_exec(holder_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) ==
                        SQLITE_OK;
  if (held) return;
  sqlite3_close(holder_);
  holder_ = nullptr;
  // The steps after it would be no held steps at all.
  throw std::runtime_error("day walk: cannot take the write lock");
}

void day_walk_arena_t::release(bool stored) {
  if (holder_) {
    // Commits the empty transaction, which lets the lock go.
    sqlite3_exec(holder_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder_);
    holder_ = nullptr;
  }
  if (stored) wait_kept_stored();
}

void day_walk_arena_t::drop_day_table() {
  sqlite3* db = nullptr;
  const bool dropped =
      sqlite3_open_v2(dir_.file("arena.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
          SQLITE_OK &&
      sqlite3_exec(db, "DROP TABLE IF EXISTS dayreset", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  // A walk that went on with the table would compare against the wrong file.
  if (!dropped) throw std::runtime_error("day walk: cannot drop the day table");
}

void day_walk_arena_t::on_send(const tapir::pb::message_ptr_t& message) {
  // Only match records are kept; every other message is dropped.
  if (message->GetTypeName() != "tapir_http.arena_record") return;
  {
    std::lock_guard<std::mutex> lock(records_mutex_);
    records_.push_back(message);
  }
  record_sent_.notify_all();
}

std::map<std::uint32_t, bool> day_walk_arena_t::match(const std::string& player,
                                                      std::uint32_t kills, bool& ok) {
  auto result = std::make_shared<::arena::match_result>();
  auto* user = result->mutable_user();
  user->set_user_name(player);
  user->set_level(5);
  user->set_computer_name("12");
  user->set_ip(ip_of(player));
  auto* data = result->mutable_data();
  data->set_duration_time(10);
  data->set_kills(kills);
  data->set_continuoues(0);
  data->set_contribution(0);
  data->set_pvp_type_info(::arena::singledata::quick);
  data->set_state_info(::arena::singledata::win);
  data->set_user_name(player);

  std::unique_lock<std::mutex> lock(records_mutex_);
  // The count taken before the call marks which record is new; the lock is dropped across
  // on_single_data because on_send takes the same mutex.
  const std::size_t before = records_.size();
  lock.unlock();
  users_->on_single_data(user->ip(), result);
  lock.lock();
  ok = record_sent_.wait_for(lock, match_deadline, [&] { return records_.size() > before; });
  std::map<std::uint32_t, bool> passed;
  if (!ok) return passed;
  // Only the newest record is read. Entries are matched to model activities by name, e.g. an entry
  // "act3" with is_suc false gives passed[3] = false. The records are then cleared, so the next
  // match starts from an empty list.
  const auto& record = static_cast<const tapir_http::arena_record&>(*records_.back());
  for (const auto& entry : record.infos()) {
    for (const auto& a : model_activities()) {
      if (entry.activily_name() == name_of(a.id)) passed[a.id] = entry.is_suc();
    }
  }
  records_.clear();
  return passed;
}

void day_walk_arena_t::grant(std::uint32_t activity, const std::string& player,
                             bool row_lost) {
  // Kept writes are stored first, so that a kept prize is not refused by the trigger meant for
  // this grant.
  if (row_lost) {
    // A kept prize stored later must not meet the refusal meant for this one.
    if (holder_) throw std::logic_error("day walk: a lost row while the file is held");
    wait_kept_stored();
    exec_aside(refuse_prizes);
  }
  auto ack = std::make_shared<::arena::report_rewards_ack>();
  auto* req = ack->mutable_ack();
  req->set_activily_id(activity);
  req->set_arena_user(player);
  req->set_computer_num("12");
  req->set_ip(ip_of(player));
  users_->on_rewards_granted(ack);
  if (row_lost) exec_aside(accept_prizes);
}

void day_walk_arena_t::list(const std::vector<std::uint32_t>& activities) {
  tapir::arena::user_msg_t::activity_list_t list;
  // Each listed id is built from its model entry and the list is applied at the current clock.
  for (std::uint32_t id : activities) list.emplace_back(id, make_info(model_activity(id)));
  users_->state().replace_activities_at(list, clock_);
}

void day_walk_arena_t::recount() { users_->state().rebuild_prize_counts_at(clock_); }

void day_walk_arena_t::task(std::int64_t due) {
  // The clock moves to due before the reset, so later steps read the task's time.
  clock_ = due;
  users_->daily_reset(due);
}

std::uint32_t day_walk_arena_t::kills(std::uint32_t activity, const std::string& player) {
  auto& table = users_->state().user_statistics;
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto a = table.records.find(activity);
  if (a == table.records.end()) return 0;
  const auto p = a->second.find(player);
  // Gives 0 for an unknown activity, an unknown player or an empty record, reading under the
  // table's mutex.
  return p == a->second.end() || !p->second ? 0 : p->second->kills();
}

std::uint32_t day_walk_arena_t::count(std::uint32_t activity, const std::string& player) {
  // Reads the prize counter for the activity's kind, so per_week and single activities are counted
  // apart from per_day ones.
  return users_->state()
      .prize_counter(type_of(model_activity(activity).kind))
      .get(player, activity);
}

}  // namespace arena_test
