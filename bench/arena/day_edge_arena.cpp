#include "bench/arena/day_edge_arena.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "bench/arena/arena_copy.h"
#include "client.pb.h"
#include "over_watch.pb.h"
#include "tapir_http.pb.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_peer.h"
#include "tests/support/prize_grant.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace bench_arena {

const player_t first_player{"p1", "10.0.0.5", "cu1"};
const player_t second_player{"p2", "10.0.0.6", "cu2"};

namespace {

using std::chrono::seconds;

constexpr seconds start_wait(15);
constexpr seconds answer_wait(10);

// Only the centre user id and the ip vary; every login carries the same token.
std::shared_ptr<client::center_user_login> login_of(const player_t& p) {
  auto login = std::make_shared<client::center_user_login>();
  login->set_center_user_id(p.center_user_id);
  login->set_center_user_token("tok");
  login->set_ip(p.ip);
  return login;
}

// A quick match with fixed level and duration; the player's ip doubles as its computer name.
std::shared_ptr<arena::match_result> match_of(const player_t& p, std::uint32_t kills, bool win) {
  auto r = std::make_shared<arena::match_result>();
  arena::user_login* user = r->mutable_user();
  user->set_user_name(p.name);
  user->set_level(10);
  user->set_computer_name(p.ip);
  user->set_ip(p.ip);
  arena::singledata* data = r->mutable_data();
  data->set_user_name(p.name);
  data->set_duration_time(20);
  data->set_kills(kills);
  data->set_pvp_type_info(arena::singledata::quick);
  data->set_state_info(win ? arena::singledata::win : arena::singledata::fail);
  return r;
}

// Tried for a while: the port of a stand-in just gone may not be free yet.
// With a list, it goes back at once in reply to the announcement.
std::unique_ptr<test_support::fake_server_t> granting_main_server(
    std::shared_ptr<arena::activilys> list_on_announcement = nullptr) {
  std::unique_ptr<test_support::fake_server_t> main;
  test_support::wait_until([&] {
    main = std::make_unique<test_support::fake_server_t>(main_server_port);
    return main->listening();
  }, std::chrono::seconds(5));
  // Without a list, every message gets grant_every_prize's reply.
  if (!list_on_announcement) {
    main->set_auto_reply(test_support::grant_every_prize);
    return main;
  }
  main->set_auto_reply([list_on_announcement](const tapir::pb::message_ptr_t& m) -> tapir::pb::message_ptr_t {
    // The announcement gets the list straight back; everything else is answered as
    // grant_every_prize answers it.
    if (m->GetTypeName() == "session_type") return list_on_announcement;
    return test_support::grant_every_prize(m);
  });
  return main;
}

// The child would inherit the stand-in's listening socket (asio opens it
// without close-on-exec): it would keep 22201 bound after the stand-in
// goes, and the service's reconnects would land in its dead backlog.
void close_on_exec_all() {
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    // The descriptor number is the entry's name; 0 to 2 are left alone so the child keeps its
    // standard streams.
    const int fd = std::atoi(f.path().filename().c_str());
    if (fd > 2) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
}

}  // namespace

std::string arena_executable() {
  const char* chosen = std::getenv("DAY_EDGE_ARENA");
  // An empty DAY_EDGE_ARENA counts as unset.
  return chosen && *chosen ? std::string(chosen) : std::string(TAPIR_BIN_DIR) + "/arena";
}

faked_arena_t::faked_arena_t(const test_support::temp_dir_t& dir, std::string library,
                             std::shared_ptr<arena::basic_config> config,
                             std::shared_ptr<arena::activilys> list)
    : dir_(dir), library_(std::move(library)), config_(std::move(config)), list_(std::move(list)) {}

faked_arena_t::~faked_arena_t() {
  stop();
  // For a look afterwards: the runs' logs and outputs, copied out of the
  // temp folder that goes away.
  if (const char* keep = std::getenv("DAY_EDGE_KEEP")) {
    std::error_code ec;
    // Each temp folder keeps its name under the keep folder. The executable copy is skipped, and
    // copy errors only land in ec.
    const auto to = std::filesystem::path(keep) / std::filesystem::path(dir_.path()).filename();
    std::filesystem::create_directories(to, ec);
    for (const auto& f : std::filesystem::directory_iterator(dir_.path(), ec))
      if (f.path().filename() != "arena")
        std::filesystem::copy(f.path(), to / f.path().filename(),
                              std::filesystem::copy_options::recursive, ec);
  }
}

bool faked_arena_t::fail(const std::string& why) {
  error_ = why;
  // The child's output so far is added when a process exists.
  if (process_) error_ += "; its output: " + process_->output();
  return false;
}

bool faked_arena_t::start(faked_clock_t& clock) {
  // mark_start runs just before the fork, so the faked clock's start sits as close as possible to
  // the child's.
  return start(clock.env(library_), [&clock] { clock.mark_start(); });
}

bool faked_arena_t::start(const std::vector<std::string>& env,
                          const std::function<void()>& before_fork) {
  // Any running child is stopped first, so start also serves as a restart.
  stop();
  main_ = granting_main_server(announcement_list_);
  if (!main_->listening()) return fail("cannot bind " + std::to_string(main_server_port));
  if (!test_support::port_is_free(terminal_port))
    return fail("port " + std::to_string(terminal_port) + " in use");
  // Copied once: a restart runs the same copy (the image of a process just
  // reaped may still be busy a moment, and cannot be written over).
  std::string exe = dir_.file("arena");
  if (!std::filesystem::exists(exe)) exe = test_support::install_copy(arena_executable(), dir_.path());
  close_on_exec_all();
  if (before_fork) before_fork();
  process_ = std::make_unique<test_support::child_process_t>(
      exe, std::vector<std::string>{}, dir_.path(),
      dir_.file("output-" + std::to_string(++runs_) + ".txt"), env);
  if (!wait_for(main_->inbox, "session_type", 1, start_wait) ||
      !test_support::wait_port_open(terminal_port))
    return fail("arena did not start");
  // A hook between the announcement and configure; any non-empty string it returns fails the start
  // with that text.
  if (before_configuration_) {
    const std::string why = before_configuration_();
    if (!why.empty()) return fail(why);
  }
  if (!configure()) return fail("arena did not take the configuration");
  terminal_ = std::make_unique<test_support::fake_client_t>();
  if (!terminal_->connect(terminal_port))
    return fail("cannot connect to " + std::to_string(terminal_port));
  return true;
}

void faked_arena_t::stop() {
  // SIGTERM gets 5 s, and SIGKILL follows when that did not end the process.
  if (process_ && !process_->stop(SIGTERM, std::chrono::seconds(5)))
    process_->stop(SIGKILL, std::chrono::seconds(5));
  process_.reset();
  terminal_.reset();
  main_.reset();
}

bool faked_arena_t::drop_link() {
  if (!process_) return fail("not running");
  main_.reset();
  main_ = granting_main_server(announcement_list_);
  if (!main_->listening()) {
    std::string lines;
    for (const auto& l : main_->log_lines()) lines += l + "; ";
    return fail("cannot bind " + std::to_string(main_server_port) + " again: " + lines);
  }
  if (!wait_for(main_->inbox, "session_type", 1, start_wait)) return fail("arena did not reconnect");
  if (!configure()) return fail("arena did not take the configuration again");
  return true;
}

bool faked_arena_t::configure() {
  // Everything goes to the latest connection. The list goes here only when it is not already
  // returned on the announcement. taken() then confirms the sends, and the last state ack must say
  // open.
  if (!main_->send_to_last(config_) || (!announcement_list_ && !main_->send_to_last(list_)) ||
      !main_->send_to_last(login_of(first_player)) || !main_->send_to_last(login_of(second_player)))
    return false;
  return taken() && main_->inbox.last<tapir_http::arena_state_ack>()->is_open();
}

bool faked_arena_t::taken() {
  // Counted before sending, so the wait is for one new ack rather than an earlier one.
  const std::size_t answered = main_->inbox.count("tapir_http.arena_state_ack");
  // Answered after all of them on the same link: they are taken by then.
  auto state = std::make_shared<tapir_http::arena_state_req>();
  state->set_ip("bench");
  return main_->send_to_last(state) &&
         wait_for(main_->inbox, "tapir_http.arena_state_ack", answered + 1, answer_wait);
}

bool faked_arena_t::send_list(const std::shared_ptr<arena::activilys>& list) {
  return main_ && main_->send_to_last(list) && taken();
}

outcome_t faked_arena_t::play(const player_t& player, std::uint32_t kills, bool win,
                              std::uint64_t activity) {
  outcome_t out;
  if (!process_ || !terminal_) return out;
  auto& inbox = main_->inbox;
  // Taken before the send, these bound the scan and the waits to this match's messages.
  const std::size_t before = inbox.all().size();
  const std::size_t records = inbox.count("tapir_http.arena_record");
  const std::size_t notices = inbox.count("core.rewards_msg");
  if (!terminal_->send(match_of(player, kills, win))) return out;
  // No arena_record within answer_wait leaves judged false and every other field at its default.
  if (!wait_for(inbox, "tapir_http.arena_record", records + 1, answer_wait)) return out;
  out.judged = true;
  const auto all = inbox.all();
  // Only messages since the send are scanned; a later matching notice overwrites text.
  for (std::size_t i = before; i < all.size(); ++i) {
    if (all[i].type == "arena.not_achieved") {
      auto m = std::dynamic_pointer_cast<arena::not_achieved>(all[i].message);
      if (m && m->activily_id() == activity && m->ip() == player.ip) out.text = m->msg();
    } else if (all[i].type == "arena.report_rewards_req") {
      auto m = std::dynamic_pointer_cast<arena::report_rewards_req>(all[i].message);
      if (m && m->activily_id() == activity && m->arena_user() == player.name) out.reported = true;
    }
  }
  // The next match must see the grant counted.
  if (out.reported) out.granted = wait_for(inbox, "core.rewards_msg", notices + 1, answer_wait);
  return out;
}

std::string faked_arena_t::log_folder() const { return dir_.file("log"); }

std::string faked_arena_t::database() const { return dir_.file("config/arena.db"); }

std::string faked_arena_t::output() const {
  return test_support::read_file(dir_.file("output-" + std::to_string(runs_) + ".txt"));
}

stored_figures_t stored_figures(const std::string& database, const std::string& player,
                                std::uint64_t activity) {
  stored_figures_t out;
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  // Each step runs only if the one before succeeded. With no matching row, or any failure, kills
  // and wins keep their defaults.
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      // The wins sit in the column "header_img_id" (filled by field order).
      sqlite3_prepare_v2(db,
                         "select kills, header_img_id from usergamestatistics where user=?1 and "
                         "gamesid=?2",
                         -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_bind_text(st, 1, player.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
      sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(activity)) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    out.kills = sqlite3_column_int64(st, 0);
    out.wins = sqlite3_column_int64(st, 1);
  }
  // Reached on every path; finalize and close both accept null.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

}  // namespace bench_arena
