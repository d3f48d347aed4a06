/*
 * Starts a program in a forked child with its own argument list, working folder and environment,
 * its output sent to a file, and tracks its end. The constructor prepares every argument and
 * environment string in the parent, then forks; the child redirects output, changes folder and
 * executes. wait_exit polls the child and records its exit code once; running, stop and the
 * destructor all go through it, so a child is reaped only once and later calls return the stored
 * code.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.h"

// The process environment, copied as the base of the child's own.
extern char** environ;

namespace test_support {

child_process_t::child_process_t(const std::string& executable,
                                 const std::vector<std::string>& args, const std::string& cwd,
                                 const std::string& output_file,
                                 const std::vector<std::string>& extra_env)
    : output_file_(output_file) {
  // Build argv and envp before forking: only async-signal-safe calls after.
  std::vector<std::string> argv_store{executable};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers point into argv_store, which must stay alive until execve; argv[0] is the
  // executable path.
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  // An inherited entry is dropped when any extra_env entry has the same name; for example, HOME=/a
  // with extra HOME=/b leaves only HOME=/b, appended at the end.
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : extra_env)
      if (x.substr(0, x.find('=')) == name) replaced = true;
    if (!replaced) env_store.push_back(entry);
  }
  env_store.insert(env_store.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // If the file cannot be opened, the child keeps the test's own standard output and error.
    int fd = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    }
    // A failed chdir exits with 126 and a failed execve with 127, so wait_exit reports those
    // codes.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(executable.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
}

child_process_t::~child_process_t() {
  // SIGTERM gets three seconds; only when the child has not ended by then is SIGKILL sent, with
  // five more seconds.
  if (pid_ > 0 && !exit_code_) {
    if (!stop(SIGTERM, std::chrono::seconds(3))) stop(SIGKILL, std::chrono::seconds(5));
  }
}

// A zero timeout makes wait_exit poll once; a child that has ended is reaped here and its code
// kept.
bool child_process_t::running() { return !wait_exit(std::chrono::milliseconds(0)); }

std::optional<int> child_process_t::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG makes this a poll, so the loop sleeps 10 ms between checks until the deadline.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A child killed by signal 15 reads as 143.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    if (r < 0) {
      // waitpid failed, for example when there is no such child; -1 is kept so later calls do not
      // wait again.
      exit_code_ = -1;
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<int> child_process_t::stop(int signal_number, std::chrono::milliseconds timeout) {
  // Once the child's end has been recorded, no signal is sent and the stored code is returned.
  if (exit_code_) return exit_code_;
  ::kill(pid_, signal_number);
  return wait_exit(timeout);
}

std::string child_process_t::output() const { return read_file(output_file_); }

}  // namespace test_support
