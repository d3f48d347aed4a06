#include "bench/deskhub/process_cpu.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace fanout {

std::string process_stat_path(int pid) { return "/proc/" + std::to_string(pid) + "/stat"; }

std::string own_thread_stat_path(int tid) {
  return "/proc/self/task/" + std::to_string(tid) + "/stat";
}

std::optional<double> cpu_seconds(const std::string& stat_path) {
  std::ifstream in(stat_path);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name (field 2) is in parentheses and may hold spaces: count
  // from the last ')'. Then state (3) ... utime (14) and stime (15).
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string skip;
  for (int field = 3; field < 14; ++field) fields >> skip;
  unsigned long long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return std::nullopt;
  static const long ticks = sysconf(_SC_CLK_TCK);
  return static_cast<double>(utime + stime) / static_cast<double>(ticks > 0 ? ticks : 100);
}

int current_thread_id() { return static_cast<int>(::syscall(SYS_gettid)); }

}  // namespace fanout
