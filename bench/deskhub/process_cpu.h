#pragma once

// CPU time (user + system) that a process or one thread has used so far,
// from its /proc stat file, in seconds. Resolution: one clock tick
// (sysconf(_SC_CLK_TCK), usually 10 ms).

#include <optional>
#include <string>

namespace fanout {

// "/proc/<pid>/stat": every thread of the process.
std::string process_stat_path(int pid);
// "/proc/self/task/<tid>/stat": one thread of this process.
std::string own_thread_stat_path(int tid);
// utime + stime of the stat file at path; nothing when it cannot be read.
std::optional<double> cpu_seconds(const std::string& stat_path);
// The calling thread's id, for own_thread_stat_path.
int current_thread_id();

}  // namespace fanout
