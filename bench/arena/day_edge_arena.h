#pragma once

// The arena executable on a faked clock (day_edge_clock.h), run from one
// folder that outlives its runs, so that a restart finds the database of the
// run before. A stand-in main server on 22201 grants every prize and, after
// every connect, sends the configuration, the activity list and two players'
// centre logins, as the real one does; one terminal sends the matches.
//
//   bench_arena::faked_arena_t svc(dir, library, config, list);
//   bench_arena::faked_clock_t clock(test_support::local_time(2026, 12, 16, 20, 0, 0), 1);
//   if (!svc.start(clock)) ... svc.error();
//   auto o = svc.play(bench_arena::first_player, 8, false, 1);   // 8 kills, activity 1
//   svc.stop();                                                  // SIGTERM

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/arena/day_edge_clock.h"

namespace test_support {
class child_process_t;
class fake_client_t;
class fake_server_t;
class temp_dir_t;
}  // namespace test_support

namespace arena {
class activilys;
class basic_config;
}  // namespace arena

namespace bench_arena {

struct player_t {
  const char* name;
  const char* ip;
  const char* center_user_id;
};
extern const player_t first_player;
extern const player_t second_player;

// What became of one match for one activity.
struct outcome_t {
  bool judged = false;    // the match's record reached the stand-in
  bool reported = false;  // a prize request of the player for the activity
  bool granted = false;   // the service took the grant (its notices came)
  std::string text;       // the activity's not_achieved text (empty: passed)
};

// The executable run: $DAY_EDGE_ARENA when set (another build's, to
// compare), else the one built beside this benchmark.
std::string arena_executable();

class faked_arena_t {
 public:
  faked_arena_t(const test_support::temp_dir_t& dir, std::string library,
                std::shared_ptr<arena::basic_config> config,
                std::shared_ptr<arena::activilys> list);
  ~faked_arena_t();
  faked_arena_t(const faked_arena_t&) = delete;
  faked_arena_t& operator=(const faked_arena_t&) = delete;

  // A run on the clock (marked started here); false with error() set.
  bool start(faked_clock_t& clock);
  // A run with the given environment; before_fork runs just before the
  // process is made (a clock marks its start there).
  bool start(const std::vector<std::string>& env,
             const std::function<void()>& before_fork = std::function<void()>());
  // From the next start on, the stand-in main server sends the activity
  // list at once in reply to the service's session_type announcement, as
  // the dev main server does, and not again with the configuration.
  void send_list_on_announcement(bool on) { announcement_list_ = on ? list_ : nullptr; }
  // From the next start on, the announcement is answered with this list
  // instead (null: none), and the configuration goes without one.
  void answer_announcement_with(std::shared_ptr<arena::activilys> list) {
    announcement_list_ = std::move(list);
  }
  // From the next start on, run after the announcement and before the
  // configuration (e.g. more lists on a timetable); what it returns, when
  // not empty, is why the start failed.
  void before_configuration(std::function<std::string()> fn) {
    before_configuration_ = std::move(fn);
  }
  // One more activity list on the main server's link, taken by the service
  // when this returns true.
  bool send_list(const std::shared_ptr<arena::activilys>& list);
  // SIGTERM, as an operator stops it; waits for the end.
  void stop();
  // The main server goes away and comes back; the service reconnects and
  // gets the configuration, the list (a recount) and the logins again.
  bool drop_link();
  outcome_t play(const player_t& player, std::uint32_t kills, bool win, std::uint64_t activity);

  const std::string& error() const { return error_; }
  std::string log_folder() const;
  std::string database() const;
  // The service's output of its latest run.
  std::string output() const;

 private:
  bool configure();
  // Waits until the service has taken what came before on the main
  // server's link: it answers a state query after them.
  bool taken();
  bool fail(const std::string& why);

  const test_support::temp_dir_t& dir_;
  std::string library_;
  std::shared_ptr<arena::basic_config> config_;
  std::shared_ptr<arena::activilys> list_;
  std::string error_;
  int runs_ = 0;
  std::shared_ptr<arena::activilys> announcement_list_;
  std::function<std::string()> before_configuration_;
  std::unique_ptr<test_support::fake_server_t> main_;
  std::unique_ptr<test_support::fake_client_t> terminal_;
  // Last, so the service is killed and reaped before its peers go.
  std::unique_ptr<test_support::child_process_t> process_;
};

// The statistics row of a player and activity in the file: kills and wins,
// or -1 each when there is none.
struct stored_figures_t {
  long long kills = -1;
  long long wins = -1;
};
stored_figures_t stored_figures(const std::string& database, const std::string& player,
                                std::uint64_t activity);

}  // namespace bench_arena
