/*
 * Gives the benchmark its view of faked time and of the service's logs. faked_clock_t starts a
 * child at a fixed local time, optionally sped up, through libfaketime's FAKETIME. It estimates
 * the child's time from the steady clock since its start was marked. zone_shifted instead shifts
 * only TZ, without libfaketime. stepped_clock_t writes an offset into a file that libfaketime
 * re-reads on every call, so the clock can be moved while the child runs. The log readers turn a
 * log folder into stamped lines, with each line's file day, in file-name order.
 */
#include "bench/arena/day_edge_clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "bench/arena/arena_copy.h"
#include "tests/support/local_time.h"

namespace bench_arena {

// Each child's TZ uses this zone, and main sets the benchmark's own TZ to it, so both read local
// times alike.
const char* const service_tz = "Asia/Shanghai";

namespace {

// strftime returns 0 when the text would not fit in 64 bytes, which gives an empty string.
std::string format(std::int64_t t, const char* pattern) {
  const std::tm tm = test_support::local_tm(t);
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, pattern, &tm);
  return std::string(text, n);
}

// "2026-12-16 23:58:00" at the start of a log line.
bool parse_stamp(const std::string& line, std::int64_t& out) {
  // A line needs at least 19 characters and all six fields. The stamp is read in the process's
  // zone, which is the service's.
  int y, mo, d, h, mi, s;
  if (line.size() < 19 ||
      std::sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6)
    return false;
  out = test_support::local_time(y, mo, d, h, mi, s);
  return true;
}

}  // namespace

// Returns the first existing copy of the multithreaded libfaketime among common layouts, or empty
// when there is none.
std::string faketime_library() {
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1",
                           "/usr/lib/aarch64-linux-gnu/faketime/libfaketimeMT.so.1",
                           "/usr/lib/faketime/libfaketimeMT.so.1",
                           "/usr/local/lib/faketime/libfaketimeMT.so.1"}) {
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

std::string timer_shim_library() {
  char self[4096];
  // readlink does not end the text with a terminator, so n bounds the string. The shim is looked
  // for beside the running benchmark.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  const auto path =
      std::filesystem::path(std::string(self, static_cast<std::size_t>(n))).parent_path() /
      "libfaketime_timer_shim.so";
  return std::filesystem::exists(path) ? path.string() : std::string();
}

std::string local_text(std::int64_t t) { return format(t, "%a %Y-%m-%d %H:%M:%S"); }

std::string clock_text(std::int64_t t) { return format(t, "%H:%M:%S"); }

// For example, 23:58:00 gives 23*3600 + 58*60 = 86280.
std::int64_t second_of_day(std::int64_t t) {
  const std::tm tm = test_support::local_tm(t);
  return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

// For example, 17 December 2026 gives 20261217.
int local_ymd(std::int64_t t) {
  const std::tm tm = test_support::local_tm(t);
  return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

// The zone name is chosen so that local time equals start at the moment of the call, then runs on
// in real time. west is UTC now minus the wanted reading taken as UTC. POSIX subtracts the zone's
// offset from UTC, so local now = utc_now - west = the wanted reading. For example, wanting 23:58
// at 12:00 UTC the same day gives RST-11:58:00.
faked_clock_t faked_clock_t::zone_shifted(std::int64_t start) {
  // The wall-clock reading wanted, as seconds since 1970 in local terms.
  const std::tm tm = test_support::local_tm(start);
  std::tm utc_tm = tm;
  const std::int64_t local_reading = static_cast<std::int64_t>(timegm(&utc_tm));
  const std::int64_t utc_now = static_cast<std::int64_t>(std::time(nullptr));
  // POSIX writes what to add to local time to get UTC.
  const std::int64_t west = utc_now - local_reading;
  const std::int64_t a = west < 0 ? -west : west;
  char tz[40];
  std::snprintf(tz, sizeof tz, "RST%c%lld:%02lld:%02lld", west < 0 ? '-' : '+',
                static_cast<long long>(a / 3600), static_cast<long long>(a / 60 % 60),
                static_cast<long long>(a % 60));
  faked_clock_t clock(start, 1);
  clock.zone_ = tz;
  return clock;
}

// A zone-shifted clock needs only TZ. Otherwise FAKETIME's '@' form starts the child at start_ and
// lets time run from there. The speed is appended as, for example, " x60".
std::vector<std::string> faked_clock_t::env(const std::string& library) const {
  if (!zone_.empty()) return {"TZ=" + zone_};
  std::string spec = "@" + format(start_, "%Y-%m-%d %H:%M:%S");
  if (speed_ != 1) spec += " x" + std::to_string(speed_);
  return {std::string("TZ=") + service_tz, "LD_PRELOAD=" + library, "FAKETIME=" + spec};
}

// The faked time is real seconds since started_ multiplied by the speed. At x60, 2.5 real seconds
// are 150 faked seconds, truncated toward zero.
std::int64_t faked_clock_t::now() const {
  const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  return start_ + static_cast<std::int64_t>(real * speed_);
}

// Sleeps for the real time still to go plus 1 ms, so it does not wake just short of the target.
// Each sleep is capped at 200 ms so an interrupt is seen.
bool faked_clock_t::wait_until(std::int64_t t) const {
  for (;;) {
    if (interrupted) return false;
    const std::int64_t left = t - now();
    if (left <= 0) return true;
    // Real time to go, in short steps so a signal is seen.
    const auto real = std::chrono::duration<double>(static_cast<double>(left) / speed_);
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(real) +
                std::chrono::milliseconds(1),
            std::chrono::milliseconds(200)));
  }
}

namespace {

double real_seconds_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

stepped_clock_t::stepped_clock_t(std::string file, std::int64_t start) : file_(std::move(file)) {
  step_to(start);
}

std::vector<std::string> stepped_clock_t::env(const std::string& library,
                                              const std::string& shim) const {
  // The shim comes before libfaketime in LD_PRELOAD when present. With no cache, every time call
  // re-reads the file, so a step takes effect at once. Monotonic time stays real.
  return {std::string("TZ=") + service_tz,
          "LD_PRELOAD=" + (shim.empty() ? library : shim + ":" + library),
          "FAKETIME_TIMESTAMP_FILE=" + file_,
          "FAKETIME_NO_CACHE=1",
          "FAKETIME_DONT_FAKE_MONOTONIC=1"};
}

// The offset is relative to the real clock now, so the child reads t from this moment on. For
// example, a step to 23:58 with real time 10:00 writes +50280.
bool stepped_clock_t::step_to(std::int64_t t) {
  // Rounded to the nearest second: libfaketime reads whole seconds here.
  offset_ = t - static_cast<std::int64_t>(real_seconds_now() + 0.5);
  // Written aside and renamed over: the child never reads half a line.
  const std::string aside = file_ + ".new";
  {
    std::ofstream out(aside, std::ios::trunc);
    out << (offset_ < 0 ? "-" : "+") << (offset_ < 0 ? -offset_ : offset_) << "\n";
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(aside, file_, ec);
  return !ec;
}

// Shares step_to's offset, so it follows the same reading the child gets, to the second.
std::int64_t stepped_clock_t::now() const {
  return static_cast<std::int64_t>(real_seconds_now()) + offset_;
}

bool stepped_clock_t::wait_until(std::int64_t t) const {
  while (!interrupted) {
    if (now() >= t) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::vector<std::string> log_file_names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(folder, ec))
    names.push_back(f.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<log_line_t> read_log_lines(const std::string& folder) {
  std::vector<log_line_t> out;
  for (const auto& name : log_file_names(folder)) {
    const auto dash = name.rfind('-');
    const int ymd = dash == std::string::npos ? 0 : std::atoi(name.c_str() + dash + 1);
    std::ifstream file(folder + "/" + name, std::ios::binary);
    for (std::string line; std::getline(file, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      log_line_t l;
      l.file_ymd = ymd;
      if (!parse_stamp(line, l.at)) continue;
      const auto open = line.find(" [");
      if (open != std::string::npos) {
        l.text = line.substr(open + 2);
        if (!l.text.empty() && l.text.back() == ']') l.text.pop_back();
      }
      out.push_back(std::move(l));
    }
  }
  return out;
}

}  // namespace bench_arena
