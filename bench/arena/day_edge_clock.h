#pragma once

// A child's clock brought near a day's boundary with libfaketime: it starts
// at a chosen local moment and runs at a chosen speed. The benchmark sets
// its own TZ to the service's, so local times read the same on both sides.
//
//   bench_arena::faked_clock_t clock(test_support::local_time(2026, 12, 16, 23, 56, 0), 10);
//   child env: clock.env(library);  clock.mark_start() just before the fork;
//   clock.wait_until(test_support::local_time(2026, 12, 16, 23, 58, 30));

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench_arena {

// China's zone: no summer time, and the service's daily window counts in
// UTC+8 too.
extern const char* const service_tz;

// The thread-safe libfaketime, or empty when it is not installed.
std::string faketime_library();

// The preload built beside this benchmark that arms a timer already due
// relative (libfaketime refuses its absolute arming), or empty when it is
// not there. Goes before libfaketime in LD_PRELOAD.
std::string timer_shim_library();

// "Wed 2026-12-16 23:58:00", local.
std::string local_text(std::int64_t t);
// "23:58:00", local.
std::string clock_text(std::int64_t t);
// Seconds after local midnight.
std::int64_t second_of_day(std::int64_t t);
// 20261216, local.
int local_ymd(std::int64_t t);

class faked_clock_t {
 public:
  faked_clock_t(std::int64_t start, int speed) : start_(start), speed_(speed) {}
  // Without libfaketime, at the real pace: a fixed-offset zone of the
  // child's own puts its local clock at start, which must lie within a day
  // of now. (libfaketime loses a timer that is due at once: see the README.)
  static faked_clock_t zone_shifted(std::int64_t start);

  // TZ, LD_PRELOAD and FAKETIME ("@2026-12-16 23:56:00 x10") for the child;
  // only TZ for a shifted zone.
  std::vector<std::string> env(const std::string& library) const;
  // The child's clock starts about now.
  void mark_start() { started_ = std::chrono::steady_clock::now(); }
  // What the child's clock reads now (to within the start's few ms times
  // the speed).
  std::int64_t now() const;
  // Sleeps until the child's clock reads t; false on a signal.
  bool wait_until(std::int64_t t) const;
  int speed() const { return speed_; }
  std::int64_t start() const { return start_; }

 private:
  std::int64_t start_;
  int speed_;
  std::string zone_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// A child's wall clock set by an offset in a file that libfaketime reads
// again at every call (FAKETIME_TIMESTAMP_FILE, FAKETIME_NO_CACHE), so it
// can be stepped while the child runs, as a time sync after boot or a
// resumed VM steps it. Its steady clock stays the machine's.
//
//   bench_arena::stepped_clock_t clock(dir.file("faketime.rc"), wednesday_20h);
//   child env: clock.env(library, shim);
//   clock.step_to(wednesday_23h59m30s);
class stepped_clock_t {
 public:
  // Writes the file: the child's clock reads start about now.
  stepped_clock_t(std::string file, std::int64_t start);

  // TZ, LD_PRELOAD (shim first when given), the file and the real steady
  // clock for the child.
  std::vector<std::string> env(const std::string& library, const std::string& shim) const;
  // From now on the child's clock reads t about now; false when the file
  // could not be written.
  bool step_to(std::int64_t t);
  // What the child's clock reads now (to within a second).
  std::int64_t now() const;
  // Sleeps until the child's clock reads t; false on a signal.
  bool wait_until(std::int64_t t) const;

 private:
  std::string file_;
  std::int64_t offset_ = 0;  // seconds added to the real clock
};

// One line of a service's daily log files.
struct log_line_t {
  int file_ymd = 0;   // from the file's name: arena-20261216.log
  std::int64_t at = 0;  // the line's own local time stamp
  std::string text;   // between " [" and the final "]"
};

// Every line of every daily file in the folder, file by file in name order.
std::vector<log_line_t> read_log_lines(const std::string& folder);

// The daily file names found, e.g. "arena-20261216.log".
std::vector<std::string> log_file_names(const std::string& folder);

}  // namespace bench_arena
