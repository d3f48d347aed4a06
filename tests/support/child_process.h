#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// A child process started for a test. Its standard output and error go to
// a file; the destructor kills it (SIGTERM, then SIGKILL) and reaps it, so
// no test leaves a process behind.
class child_process_t {
 public:
  // Starts executable with args in working folder cwd; extra_env entries
  // ("NAME=value") are added to (or replace in) the test's environment.
  child_process_t(const std::string& executable, const std::vector<std::string>& args,
                  const std::string& cwd, const std::string& output_file,
                  const std::vector<std::string>& extra_env = {});
  ~child_process_t();
  child_process_t(const child_process_t&) = delete;
  child_process_t& operator=(const child_process_t&) = delete;

  int pid() const { return pid_; }
  bool running();
  // Waits for the child to end; its exit code (128 + signal when killed),
  // or nothing when it is still running at the deadline.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // Sends a signal and waits for the end; the exit code as above.
  std::optional<int> stop(int signal_number, std::chrono::milliseconds timeout);
  std::string output() const;

 private:
  int pid_ = -1;
  std::optional<int> exit_code_;
  std::string output_file_;
};

}  // namespace test_support
