#pragma once

// A copy of the arena executable run from a temp folder, with a stand-in
// main server on 22201 and one terminal connection to 15501; shared by the
// benchmarks that run the service end to end.
//
//   bench_arena::catch_signals();
//   test_support::temp_dir_t dir("bench");
//   bench_arena::arena_copy_t arena(dir, {"TZ=..."});
//   arena.main().set_auto_reply(...);                // before start
//   if (!arena.start(bench_arena::all_day_config(), activities, {login})) return 1;
//   arena.terminal().send(match);
//
// The service is killed and reaped before the stand-in goes away.

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/pb/message_ptr.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_peer.h"

namespace test_support {
class temp_dir_t;
}

namespace arena {
class activilys;
class basic_config;
}  // namespace arena

namespace bench_arena {

using clock_type = std::chrono::steady_clock;

constexpr std::uint16_t main_server_port = 22201;
constexpr std::uint16_t terminal_port = 15501;
// 23:58:00 after local midnight, when the service runs its daily reset.
constexpr std::int64_t daily_reset_second = 86280;

// Set by SIGINT/SIGTERM once catch_signals() ran; the waits look at it so
// that the service copy and the temp folders are still cleaned up.
extern volatile std::sig_atomic_t interrupted;
// Also ignores SIGPIPE, so that a peer gone away does not end the run.
void catch_signals();

// Waits in short steps for n messages of a type, giving up on a signal.
bool wait_for(const test_support::inbox_t& inbox, const std::string& type, std::size_t n,
              std::chrono::milliseconds timeout);

double seconds_since(clock_type::time_point start);

// Enabled, with a daily window over the whole day.
std::shared_ptr<arena::basic_config> all_day_config();

class arena_copy_t {
 public:
  // extra_env: "NAME=value" entries for the service's environment.
  explicit arena_copy_t(const test_support::temp_dir_t& dir,
                        std::vector<std::string> extra_env = {});
  ~arena_copy_t();
  arena_copy_t(const arena_copy_t&) = delete;
  arena_copy_t& operator=(const arena_copy_t&) = delete;

  // Starts the copy, gives it the configuration, the activities and then
  // `more`, waits until it has taken them (the state query is answered
  // after them on the same link) and connects the terminal. Says why on
  // stderr when it fails.
  bool start(std::shared_ptr<arena::basic_config> config, std::shared_ptr<arena::activilys> list,
             const std::vector<tapir::pb::message_ptr_t>& more = {});

  test_support::fake_server_t& main() { return main_; }
  test_support::fake_client_t& terminal() { return terminal_; }
  int pid() const;
  // The service's folder and its database file.
  const std::string& folder() const;
  std::string file() const;

 private:
  bool configure(std::shared_ptr<arena::basic_config> config,
                 std::shared_ptr<arena::activilys> list,
                 const std::vector<tapir::pb::message_ptr_t>& more);

  const test_support::temp_dir_t& dir_;
  std::vector<std::string> extra_env_;
  test_support::fake_server_t main_;
  test_support::fake_client_t terminal_;
  // Last, so the service is killed and reaped before its peers go.
  std::unique_ptr<test_support::child_process_t> process_;
};

}  // namespace bench_arena
