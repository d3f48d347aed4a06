#include "framework/util/crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "framework/util/paths.h"
#include "framework/util/version.h"

namespace util {

namespace {

// Everything the handler needs is prepared at install time, in fixed
// buffers: after a crash the heap may be broken, so the handler itself only
// formats into stack buffers and uses system calls.
constexpr std::size_t max_path = 4096;
constexpr int max_frames = 128;
// Stack for the handlers of the installing thread (and of every thread that
// installs its own), so that a stack overflow can still be reported.
constexpr std::size_t alt_stack_size = 64 * 1024;

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

struct crash_state_t {
  char dump_dir[max_path];
  // dump_dir + base name + "[" + version + "]-"
  char name_prefix[max_path];
  std::size_t name_prefix_length;
  // Local time's offset from UTC, taken at install: the C library's local
  // time conversion may allocate and lock, which a crash handler must not.
  long utc_offset;
  std::atomic<long> reporting_thread;
  alignas(16) char alt_stack[alt_stack_size];
};

crash_state_t crash_state;

// A small fixed buffer that drops what does not fit.
struct line_t {
  char text[512];
  std::size_t length = 0;

  void add(const char* s) {
    while (*s != '\0' && length < sizeof text) text[length++] = *s++;
  }
  void add_char(char c) {
    if (length < sizeof text) text[length++] = c;
  }
  void add_unsigned(unsigned long long value, int width = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) add_char('0');
    while (n > 0) add_char(digits[--n]);
  }
  void add_signed(long long value) {
    if (value < 0) {
      add_char('-');
      add_unsigned(0ULL - static_cast<unsigned long long>(value));
    } else {
      add_unsigned(static_cast<unsigned long long>(value));
    }
  }
  void add_hex(std::uintptr_t value) {
    add("0x");
    char digits[2 * sizeof value];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xF];
      value >>= 4;
    } while (value != 0);
    while (n > 0) add_char(digits[--n]);
  }
  void write_to(int fd) const {
    std::size_t done = 0;
    while (done < length) {
      ssize_t n = ::write(fd, text + done, length - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

long current_thread_id() { return static_cast<long>(::syscall(SYS_gettid)); }

// Claims the report for this thread. A second crash on another thread waits
// for the first report to end the process; a second crash on the same thread
// (inside the report) just dies.
bool claim_report() {
  long self = current_thread_id();
  long none = 0;
  if (crash_state.reporting_thread.compare_exchange_strong(none, self)) return true;
  if (none == self) return false;
  for (;;) ::pause();
}

struct civil_time_t {
  long long year;
  unsigned month, day, hour, minute, second;
};

// Calendar date and time of seconds since 1970-01-01 (proleptic Gregorian),
// by plain arithmetic.
civil_time_t civil_from_seconds(long long t) {
  long long days = t / 86400;
  long long rest = t % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Days since 0000-03-01, in 400-year eras of 146097 days.
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  civil_time_t c{};
  c.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
  c.hour = static_cast<unsigned>(rest / 3600);
  c.minute = static_cast<unsigned>(rest / 60 % 60);
  c.second = static_cast<unsigned>(rest % 60);
  return c;
}

// Opens "<dump dir><base>[<version>]-YYYYMMDDhhmmss.dmp"; -1 on failure.
int open_report() {
  if (crash_state.name_prefix_length == 0) return -1;
  ::mkdir(crash_state.dump_dir, 0755);  // usually exists already

  const civil_time_t local = civil_from_seconds(static_cast<long long>(std::time(nullptr)) +
                                                crash_state.utc_offset);
  line_t stamp;
  stamp.add_unsigned(static_cast<unsigned long long>(local.year), 4);
  stamp.add_unsigned(local.month, 2);
  stamp.add_unsigned(local.day, 2);
  stamp.add_unsigned(local.hour, 2);
  stamp.add_unsigned(local.minute, 2);
  stamp.add_unsigned(local.second, 2);
  stamp.add(".dmp");

  char path[max_path];
  std::size_t prefix = crash_state.name_prefix_length;
  if (prefix + stamp.length + 1 > sizeof path) return -1;
  std::memcpy(path, crash_state.name_prefix, prefix);
  std::memcpy(path + prefix, stamp.text, stamp.length);
  path[prefix + stamp.length] = '\0';
  return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

void write_backtrace(int fd) {
  line_t head;
  head.add("backtrace:\n");
  head.write_to(fd);
  void* frames[max_frames];
  int count = ::backtrace(frames, max_frames);
  ::backtrace_symbols_fd(frames, count, fd);
}

void write_common(int fd) {
  line_t line;
  line.add("pid: ");
  line.add_signed(static_cast<long long>(::getpid()));
  line.add("\nthread: ");
  line.add_signed(current_thread_id());
  line.add_char('\n');
  line.write_to(fd);
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  // SA_RESETHAND has already put back the default action.
  if (claim_report()) {
    int fd = open_report();
    if (fd >= 0) {
      line_t line;
      line.add("signal: ");
      line.add_signed(sig);
      line.add(" (");
      line.add(signal_name(sig));
      line.add(")\ncode: ");
      line.add_signed(info != nullptr ? info->si_code : 0);
      line.add("\naddress: ");
      line.add_hex(reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr));
      line.add_char('\n');
      line.write_to(fd);
      write_common(fd);
      write_backtrace(fd);
      ::close(fd);
    }
  }
  // Die of the same signal (SA_NODEFER: delivered at once).
  ::raise(sig);
}

void on_terminate() {
  if (claim_report()) {
    int fd = open_report();
    if (fd >= 0) {
      line_t line;
      line.add("reason: std::terminate\n");
      if (std::exception_ptr current = std::current_exception()) {
        line.add("exception: ");
        try {
          std::rethrow_exception(current);
        } catch (const std::exception& e) {
          line.add(e.what());
        } catch (...) {
          line.add("unknown");
        }
        line.add_char('\n');
      }
      line.write_to(fd);
      write_common(fd);
      write_backtrace(fd);
      ::close(fd);
    }
  }
  // The report is written; abort must not write a second one.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGABRT, &dfl, nullptr);
  std::abort();
}

// One thread's alternate signal stack, switched off before it is freed.
class thread_signal_stack_t {
 public:
  thread_signal_stack_t() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
    memory_.reset(new (std::nothrow) char[alt_stack_size]);
    if (!memory_) return;
    stack_t alt{};
    alt.ss_sp = memory_.get();
    alt.ss_size = alt_stack_size;
    if (::sigaltstack(&alt, nullptr) != 0) memory_.reset();
  }
  ~thread_signal_stack_t() {
    if (!memory_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
  thread_signal_stack_t(const thread_signal_stack_t&) = delete;
  thread_signal_stack_t& operator=(const thread_signal_stack_t&) = delete;

 private:
  std::unique_ptr<char[]> memory_;
};

std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(static_cast<unsigned>(c) < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace

void install_crash_report() {
  // Name parts: folder and file of the executable, its file version.
  std::string exe_path;
  {
    char buffer[max_path];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) exe_path.assign(buffer, static_cast<std::size_t>(n));
  }
  std::string base = "Crash";
  std::string::size_type slash = exe_path.rfind('/');
  if (slash != std::string::npos) {
    base = exe_path.substr(slash + 1);
    std::string::size_type dot = base.rfind('.');
    if (dot != std::string::npos) base.erase(dot);
  }
  const std::string dump_dir = exe_dir().string() + "Dump/";
  const std::string version = narrow(file_version_string(exe_path));
  const std::string prefix = dump_dir + base + "[" + version + "]-";

  // Too long a folder leaves the prefix empty: no report is written then.
  if (prefix.size() < max_path) {
    std::memcpy(crash_state.dump_dir, dump_dir.c_str(), dump_dir.size() + 1);
    std::memcpy(crash_state.name_prefix, prefix.c_str(), prefix.size() + 1);
    crash_state.name_prefix_length = prefix.size();
  }

  {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) crash_state.utc_offset = local.tm_gmtoff;
  }

  // The first backtrace loads the unwinder; do it now rather than in a crash.
  void* frame[1];
  ::backtrace(frame, 1);

  stack_t alt{};
  alt.ss_sp = crash_state.alt_stack;
  alt.ss_size = sizeof crash_state.alt_stack;
  ::sigaltstack(&alt, nullptr);

  struct sigaction action{};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : fatal_signals) ::sigaction(sig, &action, nullptr);

  std::set_terminate(on_terminate);
}

void install_thread_signal_stack() {
  // Destroyed, and so freed, when the thread ends.
  thread_local thread_signal_stack_t stack;
  static_cast<void>(stack);
}

}  // namespace util
