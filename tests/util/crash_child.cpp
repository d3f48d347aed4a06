// Installs the crash report, then crashes in the way its argument names.
#include <pthread.h>
#include <signal.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "framework/net/io_service_pool.h"
#include "framework/task/timing_task_service.h"
#include "framework/util/crash_report.h"

namespace {

// The address comes from a volatile so the compiler sees no constant
// out-of-bounds store to warn about.
volatile std::uintptr_t bad_address = 0x10;
void write_bad_address() { *reinterpret_cast<volatile int*>(bad_address) = 1; }

// Far deeper than any stack allows; read at run time so the recursion has
// an end the compiler cannot see past.
volatile int overflow_depth = 1 << 30;

// The volatile buffer keeps the recursion from being turned into a loop.
int recurse(int depth) {
  if (depth == overflow_depth) return 0;
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  return recurse(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  util::install_crash_report();
  const char* mode = argv[1];
  if (std::strcmp(mode, "segv") == 0) write_bad_address();
  if (std::strcmp(mode, "abort") == 0) std::abort();
  if (std::strcmp(mode, "terminate") == 0) throw std::runtime_error("uncaught in child");
  if (std::strcmp(mode, "trap") == 0) __builtin_trap();
  if (std::strcmp(mode, "fpe") == 0) raise(SIGFPE);
  if (std::strcmp(mode, "bus") == 0) raise(SIGBUS);
  if (std::strcmp(mode, "overflow") == 0) return recurse(0);
  if (std::strcmp(mode, "thread") == 0) {
    std::thread t(write_bad_address);
    t.join();
  }
  if (std::strcmp(mode, "io_thread_overflow") == 0) {
    network::io_service_pool_t pool([](const std::error_code&) {});
    pool.start(1);
    asio::io_context& io = pool.next();
    asio::post(io, [&io] {
      recurse(0);
      io.stop();
    });
    pool.threads()[0]->join();
  }
  if (std::strcmp(mode, "timing_thread_overflow") == 0) {
    task::timing_task_service_t timing([](logger::level_t, const std::string&) {});
    std::promise<void> returned;
    timing.add(0, [&returned] {
      recurse(0);
      returned.set_value();
      return std::int64_t{0};
    });
    timing.start();
    returned.get_future().wait();
    timing.stop();
  }
  return 3;
}
