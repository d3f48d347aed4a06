/*
 * Runs the crash program in a forked child once per crash mode, each time from a fresh temp copy.
 * Each run must die of the expected signal and leave exactly one report in its Dump folder. The
 * report's name must carry the project version and a local stamp within the run, and its text must
 * hold the case's expected lines and a backtrace naming the program.
 */
#include "framework/util/crash_report.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A copy of the crashing program in a folder of its own, so its "Dump/"
// folder holds only what this test makes.
class crash_child_t {
 public:
  crash_child_t() {
    // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array, and each test
    // gets a new folder.
    char pattern[] = "/tmp/tapir_crash_XXXXXX";
    dir_ = ::mkdtemp(pattern);
    exe_ = dir_ / "crash_child";
    fs::copy_file(fs::path(TAPIR_BIN_DIR) / "util_crash_child", exe_);
  }
  ~crash_child_t() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs it and returns the wait status.
  int run(const std::string& mode) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // Core dumps are turned off in the child alone, so a crash leaves no core file and the test
      // process keeps its own limit.
      rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::execl(exe_.c_str(), exe_.c_str(), mode.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  std::vector<fs::path> reports() const {
    std::vector<fs::path> found;
    std::error_code ec;
    // The error-code form yields no entries when Dump was never made, so a missing report shows up
    // as a size of 0 rather than as an exception.
    for (const auto& entry : fs::directory_iterator(dir_ / "Dump", ec)) found.push_back(entry.path());
    return found;
  }

 private:
  fs::path dir_;
  fs::path exe_;
};

// Reads a yyyyMMddhhmmss stamp as local time, so 20240106230000 gives 2024-01-06 23:00:00;
// tm_isdst -1 lets mktime decide daylight saving.
std::time_t local_stamp(const std::string& digits) {
  std::tm tm{};
  tm.tm_year = std::stoi(digits.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(digits.substr(4, 2)) - 1;
  tm.tm_mday = std::stoi(digits.substr(6, 2));
  tm.tm_hour = std::stoi(digits.substr(8, 2));
  tm.tm_min = std::stoi(digits.substr(10, 2));
  tm.tm_sec = std::stoi(digits.substr(12, 2));
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

struct crash_case_t {
  const char* mode;
  int signal;
  std::vector<std::string> content;
};

// Test names show the mode instead of the case's raw bytes.
void PrintTo(const crash_case_t& c, std::ostream* os) { *os << c.mode; }

class crash_report : public ::testing::TestWithParam<crash_case_t> {};

TEST_P(crash_report, writes_a_named_report_and_dies_of_the_signal) {
  const crash_case_t& c = GetParam();
  crash_child_t child;
  // The stamp has whole seconds, and before and after are taken around the whole run, so a report
  // written during it falls between them.
  std::time_t before = std::time(nullptr);
  int status = child.run(c.mode);
  std::time_t after = std::time(nullptr);

  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), c.signal);

  auto reports = child.reports();
  ASSERT_EQ(reports.size(), 1u);
  const std::string name = reports[0].filename().string();
  std::smatch m;
  const std::regex pattern(R"(crash_child\[([0-9.]+)\]-([0-9]{14})\.dmp)");
  ASSERT_TRUE(std::regex_match(name, m, pattern)) << name;
  EXPECT_EQ(m[1].str(), TAPIR_VERSION_STRING);
  std::time_t stamp = local_stamp(m[2].str());
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);

  std::ifstream in(reports[0]);
  std::stringstream text;
  text << in.rdbuf();
  const std::string report = text.str();
  for (const auto& expected : c.content) EXPECT_NE(report.find(expected), std::string::npos) << expected << "\n" << report;
  // The backtrace names the program's own file for its frames.
  std::size_t bt = report.find("backtrace:\n");
  ASSERT_NE(bt, std::string::npos) << report;
  // Searching from bt ignores any occurrence of the name before the backtrace heading.
  EXPECT_NE(report.find("crash_child", bt), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(
    modes, crash_report,
    ::testing::Values(
        crash_case_t{"segv", SIGSEGV, {"signal: 11 (SIGSEGV)", "address: 0x10\n"}},
        crash_case_t{"thread", SIGSEGV, {"signal: 11 (SIGSEGV)", "address: 0x10\n"}},
        crash_case_t{"overflow", SIGSEGV, {"signal: 11 (SIGSEGV)"}},
        // Threads the framework starts have their own stack for the report.
        crash_case_t{"io_thread_overflow", SIGSEGV, {"signal: 11 (SIGSEGV)"}},
        crash_case_t{"timing_thread_overflow", SIGSEGV, {"signal: 11 (SIGSEGV)"}},
        crash_case_t{"abort", SIGABRT, {"signal: 6 (SIGABRT)"}},
        crash_case_t{"terminate", SIGABRT, {"reason: std::terminate", "exception: uncaught in child"}},
        crash_case_t{"trap", SIGILL, {"signal: 4 (SIGILL)"}},
        crash_case_t{"fpe", SIGFPE, {"signal: 8 (SIGFPE)"}},
        crash_case_t{"bus", SIGBUS, {"signal: 7 (SIGBUS)"}}),
    [](const ::testing::TestParamInfo<crash_case_t>& info) { return std::string(info.param.mode); });

}  // namespace
