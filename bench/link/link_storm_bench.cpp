// What a service costs while its main server takes every connection and
// drops it at once (a main server starting up, full, or a proxy with
// nothing behind it), and how soon it is back once a real one answers.
//
// For arena and deskhub, each a copy run from a temp folder of its own as
// the end-to-end tests run it, and for two kinds of storm:
//   accept-close: every connection is closed right after the accept;
//   bad-header:   every connection gets a frame header announcing a length
//                 shorter than the header itself, and the service closes it.
// Phase 1 (--seconds, default 10, from the first connection): connections
// accepted, bytes in the service's log folder at its end, CPU time the
// service used. Phase 2: the stand-in becomes a real main server that keeps
// the connection and reads frames; time from the switch until the
// service's announcement (session_type) arrives, at most --timeout seconds
// (default 60).
//
// Binds 22201, and the services 15501 and 22202: run it as root in a
// network namespace of its own, or under the ports lock,
//   unshare -n sh -c 'ip link set lo up; build-rel/bin/link_storm_bench'
// Arguments narrow a run: service names ("arena", "deskhub") and storm
// names ("accept-close", "bad-header").

#include <signal.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/deskhub/process_cpu.h"
#include "common.pb.h"
#include "framework/net/callbacks.h"
#include "framework/pb/codec.h"
#include "tests/net/net_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/frame_round_trip.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr std::uint16_t main_port = 22201;
// A service's log folder past this ends phase 1 early, and so does less
// free space than floor_bytes on its disk.
constexpr std::uint64_t default_log_cap_mb = 1024;
constexpr std::uint64_t floor_bytes = 2ull << 30;
// Gives the copy a parent-death signal: a copy outliving a killed driver
// would go on storming and hold the namespace's ports.
constexpr char setpriv[] = "/usr/bin/setpriv";
// deskhub posts this when it exists: a program of the suite may be waiting.
constexpr char startup_event_file[] = "/dev/shm/sem.console_svr_startup_event";

volatile std::sig_atomic_t interrupted = 0;
void on_signal(int) { interrupted = 1; }

enum class behaviour_t { accept_close, bad_header, real };

const char* name_of(behaviour_t b) {
  return b == behaviour_t::accept_close ? "accept-close"
         : b == behaviour_t::bad_header ? "bad-header"
                                        : "real";
}

double seconds_between(clock_type::time_point from, clock_type::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The main server on one I/O thread: a storm first, a real one after
// become_real(). Counts what it accepted during the storm.
class main_stand_in_t {
 public:
  explicit main_stand_in_t(behaviour_t storm) : behaviour_(storm), acceptor_(io_) {
    asio::error_code ec;
    acceptor_.open(asio::ip::tcp::v4(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind({asio::ip::address_v4::loopback(), main_port}, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    listening_ = !ec;
    if (listening_) accept();
    thread_ = std::thread([this] {
      auto work = asio::make_work_guard(io_);
      io_.run();
    });
  }
  ~main_stand_in_t() {
    asio::post(io_, [this] {
      asio::error_code ignored;
      acceptor_.close(ignored);
      for (const auto& c : open_) c->socket.close(ignored);
      open_.clear();
      io_.stop();
    });
    thread_.join();
  }
  main_stand_in_t(const main_stand_in_t&) = delete;
  main_stand_in_t& operator=(const main_stand_in_t&) = delete;

  bool listening() const { return listening_; }
  std::size_t accepted() const { return accepted_; }

  // Returns how many connections the storm accepted.
  std::size_t become_real() {
    std::promise<std::size_t> done;
    asio::post(io_, [&] {
      behaviour_ = behaviour_t::real;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        switched_at_ = clock_type::now();
      }
      done.set_value(accepted_);
    });
    return done.get_future().get();
  }

  // Storm connections the service has not closed (the bad-header storm's).
  std::size_t storm_open() {
    std::promise<std::size_t> done;
    asio::post(io_, [&] {
      done.set_value(static_cast<std::size_t>(
          std::count_if(open_.begin(), open_.end(), [](const auto& c) { return !c->real; })));
    });
    return done.get_future().get();
  }

  // Seconds from the switch to the first connection and to the first
  // announcement after it; nothing when it did not come in time.
  struct comeback_t {
    std::optional<double> connected;
    std::optional<double> announced;
  };
  comeback_t wait_announcement(std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto until = switched_at_ + timeout;
    while (!announced_at_ && !interrupted && clock_type::now() < until)
      changed_.wait_for(lock, 50ms);
    comeback_t out;
    if (connected_at_) out.connected = seconds_between(switched_at_, *connected_at_);
    if (announced_at_) out.announced = seconds_between(switched_at_, *announced_at_);
    return out;
  }

 private:
  struct connection_t {
    explicit connection_t(asio::io_context& io) : socket(io) {}
    asio::ip::tcp::socket socket;
    bool real = false;
    std::vector<char> pending;
    char buffer[16384];
  };
  using connection_ptr = std::shared_ptr<connection_t>;

  void accept() {
    auto next = std::make_shared<connection_t>(io_);
    acceptor_.async_accept(next->socket, [this, next](const std::error_code& ec) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors, say: try again shortly rather than stop.
        auto timer = std::make_shared<asio::steady_timer>(io_, 10ms);
        timer->async_wait([this, timer](const std::error_code&) { accept(); });
        return;
      }
      take(next);
      accept();
    });
  }

  void take(const connection_ptr& c) {
    asio::error_code ignored;
    switch (behaviour_) {
      case behaviour_t::accept_close:
        ++accepted_;
        c->socket.close(ignored);
        return;
      case behaviour_t::bad_header:
        ++accepted_;
        // Shorter than the header: no frame can have it.
        asio::write(c->socket, asio::buffer(net_test::header_of(7)), ignored);
        break;
      case behaviour_t::real: {
        c->real = true;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!connected_at_) connected_at_ = clock_type::now();
        break;
      }
    }
    open_.insert(c);
    read(c);
  }

  // Until the peer closes; a real connection's frames are looked at.
  void read(const connection_ptr& c) {
    c->socket.async_read_some(asio::buffer(c->buffer),
                              [this, c](const std::error_code& ec, std::size_t n) {
                                if (ec) {
                                  asio::error_code ignored;
                                  c->socket.close(ignored);
                                  open_.erase(c);
                                  return;
                                }
                                if (c->real) {
                                  c->pending.insert(c->pending.end(), c->buffer, c->buffer + n);
                                  take_frames(*c);
                                }
                                read(c);
                              });
  }

  void take_frames(connection_t& c) {
    test_support::take_messages(
        c.pending,
        [this](const tapir::pb::message_ptr_t& message) {
          if (message->GetTypeName() == session_type::descriptor()->full_name()) announced();
        },
        [] {});
  }

  void announced() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (announced_at_) return;
      announced_at_ = clock_type::now();
    }
    changed_.notify_all();
  }

  asio::io_context io_;
  behaviour_t behaviour_;  // I/O thread only
  asio::ip::tcp::acceptor acceptor_;
  std::set<connection_ptr> open_;
  std::atomic<std::size_t> accepted_{0};
  bool listening_ = false;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable changed_;
  clock_type::time_point switched_at_;
  std::optional<clock_type::time_point> connected_at_;
  std::optional<clock_type::time_point> announced_at_;
};

struct service_t {
  const char* name;
  std::uint16_t port;
};

struct options_t {
  double seconds = 10;
  std::chrono::seconds timeout{60};
  std::uint64_t log_cap = default_log_cap_mb << 20;
};

struct log_size_t {
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
};

std::uint64_t folder_bytes(const std::string& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code size_ec;
    const auto size = f.file_size(size_ec);
    if (!size_ec) total += size;
  }
  return total;
}

// Streamed: the folder may hold far more than is worth holding in memory.
log_size_t log_size(const std::string& folder) {
  log_size_t out;
  std::error_code ec;
  std::vector<char> chunk(1 << 20);
  for (const auto& f : std::filesystem::directory_iterator(folder, ec)) {
    std::ifstream in(f.path(), std::ios::binary);
    while (in) {
      in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      const auto n = static_cast<std::size_t>(in.gcount());
      out.bytes += n;
      out.lines += static_cast<std::uint64_t>(std::count(chunk.data(), chunk.data() + n, '\n'));
    }
  }
  return out;
}

std::uint64_t free_bytes(const std::string& path) {
  struct statvfs s {};
  if (statvfs(path.c_str(), &s) != 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

std::string size_text(std::uint64_t bytes) {
  char text[32];
  if (bytes >= 1000000)
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  else
    std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
  return text;
}

std::optional<double> cpu_of(int pid) { return fanout::cpu_seconds(fanout::process_stat_path(pid)); }

std::unique_ptr<test_support::child_process_t> start_copy(const service_t& service,
                                                          const test_support::temp_dir_t& dir) {
  const std::string exe =
      test_support::install_copy(std::string(TAPIR_BIN_DIR) + "/" + service.name, dir.path());
  // setpriv execs the copy in place (same pid, folder and environment) and
  // has it killed when the driver dies, whatever kills the driver.
  if (::access(setpriv, X_OK) == 0) {
    return std::make_unique<test_support::child_process_t>(
        setpriv, std::vector<std::string>{"--pdeathsig", "KILL", exe}, dir.path(),
        dir.file("output.txt"));
  }
  return std::make_unique<test_support::child_process_t>(exe, std::vector<std::string>{},
                                                         dir.path(), dir.file("output.txt"));
}

// One service, one storm, then the comeback; one line on stdout. False when
// the case could not be measured.
bool run_case(const service_t& service, behaviour_t storm, const options_t& options) {
  const std::string label = std::string(service.name) + " " + name_of(storm);
  if (!test_support::port_is_free(service.port)) {
    std::fprintf(stderr, "%s: port %u in use\n", label.c_str(), service.port);
    return false;
  }
  test_support::temp_dir_t dir(std::string("link_storm_") + service.name);
  main_stand_in_t main_server(storm);
  if (!main_server.listening()) {
    std::fprintf(stderr, "%s: cannot bind %u\n", label.c_str(), main_port);
    return false;
  }
  auto process = start_copy(service, dir);
  const auto ended = [&] {
    std::fprintf(stderr, "%s: the service ended (code %d)\n%s", label.c_str(),
                 process->wait_exit(0ms).value_or(-1), process->output().c_str());
    return false;
  };

  if (!test_support::wait_until([&] { return main_server.accepted() > 0 || interrupted; }, 15s) ||
      interrupted) {
    if (!process->running()) return ended();
    std::fprintf(stderr, "%s: no connection within 15 s\n", label.c_str());
    return false;
  }
  const auto start = clock_type::now();
  const auto cpu_start = cpu_of(process->pid());
  const auto phase = std::chrono::duration<double>(options.seconds);
  const std::string log_folder = dir.file("log");
  std::string cut;
  while (clock_type::now() - start < phase) {
    if (interrupted) return false;
    if (!process->running()) return ended();
    if (folder_bytes(log_folder) > options.log_cap) {
      cut = "log cap";
      break;
    }
    if (free_bytes(dir.path()) < floor_bytes) {
      cut = "disk nearly full";
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  const double storm_seconds = seconds_between(start, clock_type::now());
  const auto cpu_end = cpu_of(process->pid());
  const std::size_t connects = main_server.become_real();
  // Lines written in the last seconds may still sit in the service's file
  // buffer (a few kB): the figure is what is on disk.
  const log_size_t log = log_size(log_folder);

  const auto comeback = main_server.wait_announcement(options.timeout);
  if (interrupted) return false;
  const bool alive = process->running();
  // The storm's last connection may still be on its way to being closed.
  std::size_t left_open = 0;
  test_support::wait_until([&] { return (left_open = main_server.storm_open()) == 0; }, 1s);

  char cpu_text[32] = "cpu ?";
  if (cpu_start && cpu_end)
    std::snprintf(cpu_text, sizeof cpu_text, "cpu %.1f s", *cpu_end - *cpu_start);
  char phase_text[32];
  std::snprintf(phase_text, sizeof phase_text, " %gs: connects ", options.seconds);
  std::string line = label + phase_text + std::to_string(connects) + ", log " +
                     size_text(log.bytes) + " in " + std::to_string(log.lines) + " lines, " +
                     cpu_text;
  if (!cut.empty()) {
    char text[64];
    std::snprintf(text, sizeof text, " (cut at %.1f s: %s)", storm_seconds, cut.c_str());
    line += text;
  }
  if (left_open > 0) line += ", " + std::to_string(left_open) + " left open by the service";
  char text[128];
  if (comeback.announced) {
    std::snprintf(text, sizeof text,
                  "; announced %.3f s after a real main server came back (connected at %.3f s)",
                  *comeback.announced, comeback.connected.value_or(-1));
  } else if (comeback.connected) {
    std::snprintf(text, sizeof text,
                  "; connected %.3f s after a real main server came back, no announcement "
                  "within %lld s",
                  *comeback.connected, static_cast<long long>(options.timeout.count()));
  } else {
    std::snprintf(text, sizeof text, "; no connection within %lld s of a real main server",
                  static_cast<long long>(options.timeout.count()));
  }
  line += text;
  if (!alive) line += "; the service had ended";
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return comeback.announced.has_value() && alive;
}

// The storms may keep many connections open at once.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--seconds N] [--timeout N] [--log-cap MB] [arena] [deskhub] "
               "[accept-close] [bad-header]\n"
               "  --seconds   storm length from the first connection (default 10)\n"
               "  --timeout   wait for the announcement after the storm (default 60)\n"
               "  --log-cap   log folder size that ends a storm early (default %llu)\n",
               program, static_cast<unsigned long long>(default_log_cap_mb));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  options_t options;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--seconds" && has_value) {
      options.seconds = std::atof(argv[++i]);
    } else if (arg == "--timeout" && has_value) {
      options.timeout = std::chrono::seconds(std::atoll(argv[++i]));
    } else if (arg == "--log-cap" && has_value) {
      options.log_cap = std::strtoull(argv[++i], nullptr, 10) << 20;
    } else if (arg == "arena" || arg == "deskhub" || arg == "accept-close" ||
               arg == "bad-header") {
      only.push_back(arg);
    } else {
      return usage(argv[0]);
    }
  }
  if (options.seconds <= 0 || options.timeout.count() <= 0) return usage(argv[0]);
  const auto wanted = [&](const char* name, std::initializer_list<const char*> group) {
    const bool any = std::any_of(only.begin(), only.end(), [&](const std::string& o) {
      return std::find_if(group.begin(), group.end(), [&](const char* g) { return o == g; }) !=
             group.end();
    });
    return !any || std::find(only.begin(), only.end(), name) != only.end();
  };

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGHUP, on_signal);
  std::signal(SIGPIPE, SIG_IGN);
  raise_descriptor_limit();

  // Others' load on the machine shows in every figure.
  std::string load = test_support::read_file("/proc/loadavg");
  load = load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
  std::printf("link storm: %gs storms, announcement awaited %llds; load average %s\n",
              options.seconds, static_cast<long long>(options.timeout.count()), load.c_str());
  std::fflush(stdout);

  const service_t services[] = {{"arena", 15501}, {"deskhub", 22202}};
  bool all = true;
  for (const service_t& service : services) {
    if (!wanted(service.name, {"arena", "deskhub"})) continue;
    for (behaviour_t storm : {behaviour_t::accept_close, behaviour_t::bad_header}) {
      if (!wanted(name_of(storm), {"accept-close", "bad-header"})) continue;
      if (interrupted) return 130;
      // A waiter's semaphore would be posted by our copy.
      if (std::string(service.name) == "deskhub" &&
          std::filesystem::exists(startup_event_file)) {
        std::fprintf(stderr,
                     "deskhub %s: %s exists (a program waits for deskhub's start, or a "
                     "leftover): not started\n",
                     name_of(storm), startup_event_file);
        all = false;
        continue;
      }
      try {
        all = run_case(service, storm, options) && all;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s %s: %s\n", service.name, name_of(storm), e.what());
        all = false;
      }
    }
  }
  if (interrupted) return 130;
  return all ? 0 : 1;
}
