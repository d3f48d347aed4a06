#include "bench/arena/arena_copy.h"

#include <cstdio>
#include <utility>

#include "over_watch.pb.h"
#include "tapir_http.pb.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace bench_arena {

// It is volatile sig_atomic_t so the handler's write is well defined and the polling loops see it.
volatile std::sig_atomic_t interrupted = 0;

namespace {

void on_signal(int) { interrupted = 1; }

}  // namespace

void catch_signals() {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  // With SIGPIPE ignored, a write to a closed socket fails with an error instead of ending the
  // benchmark.
  std::signal(SIGPIPE, SIG_IGN);
}

bool wait_for(const test_support::inbox_t& inbox, const std::string& type, std::size_t n,
              std::chrono::milliseconds timeout) {
  const auto deadline = clock_type::now() + timeout;
  // Polling in 200 ms steps notices a signal within about one step. The last step can overrun the
  // deadline by up to 200 ms.
  while (!interrupted && clock_type::now() < deadline)
    if (inbox.wait_for(type, n, std::chrono::milliseconds(200))) return true;
  return false;
}

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

std::shared_ptr<arena::basic_config> all_day_config() {
  auto config = std::make_shared<arena::basic_config>();
  config->set_enable(true);
  // 0 to 86399 covers every second of the day, since 86399 = 24*3600 - 1.
  config->set_start_time(0);
  config->set_stop_time(86399);
  return config;
}

arena_copy_t::arena_copy_t(const test_support::temp_dir_t& dir, std::vector<std::string> extra_env)
    : dir_(dir), extra_env_(std::move(extra_env)), main_(main_server_port) {}

arena_copy_t::~arena_copy_t() = default;

bool arena_copy_t::start(std::shared_ptr<arena::basic_config> config,
                         std::shared_ptr<arena::activilys> list,
                         const std::vector<tapir::pb::message_ptr_t>& more) {
  if (!main_.listening()) {
    std::fprintf(stderr, "cannot bind %u\n", main_server_port);
    return false;
  }
  // The terminal port is checked before launch so that another process already listening there is
  // not taken for the copy by wait_port_open.
  if (!test_support::port_is_free(terminal_port)) {
    std::fprintf(stderr, "port %u in use\n", terminal_port);
    return false;
  }
  const std::string exe =
      test_support::install_copy(std::string(TAPIR_BIN_DIR) + "/arena", dir_.path());
  process_ = std::make_unique<test_support::child_process_t>(
      exe, std::vector<std::string>{}, dir_.path(), dir_.file("output.txt"), extra_env_);
  if (!wait_for(main_.inbox, "session_type", 1, std::chrono::seconds(10)) ||
      !test_support::wait_port_open(terminal_port)) {
    std::fprintf(stderr, "arena did not start\n%s", process_->output().c_str());
    return false;
  }
  if (!configure(std::move(config), std::move(list), more)) {
    std::fprintf(stderr, "arena did not take the configuration\n");
    return false;
  }
  if (!terminal_.connect(terminal_port)) {
    std::fprintf(stderr, "cannot connect to %u\n", terminal_port);
    return false;
  }
  return true;
}

bool arena_copy_t::configure(std::shared_ptr<arena::basic_config> config,
                             std::shared_ptr<arena::activilys> list,
                             const std::vector<tapir::pb::message_ptr_t>& more) {
  // The configuration goes before the activity list, and both go before `more`; the first failed
  // send stops the rest.
  if (!main_.send_to_last(config) || !main_.send_to_last(list)) return false;
  for (const auto& m : more)
    if (!main_.send_to_last(m)) return false;
  auto state = std::make_shared<tapir_http::arena_state_req>();
  state->set_ip("bench");
  if (!main_.send_to_last(state)) return false;
  if (!wait_for(main_.inbox, "tapir_http.arena_state_ack", 1, std::chrono::seconds(10)))
    return false;
  // is_open is the configuration's enable flag as the service reports it, so false means the
  // configuration was not applied.
  return main_.inbox.last<tapir_http::arena_state_ack>()->is_open();
}

// Before start, or if start failed before launching, there is no process and the pid is -1.
int arena_copy_t::pid() const { return process_ ? process_->pid() : -1; }

const std::string& arena_copy_t::folder() const { return dir_.path(); }

std::string arena_copy_t::file() const { return dir_.file("config/arena.db"); }

}  // namespace bench_arena
