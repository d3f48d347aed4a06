/*
 * Formats what the benchmark prints: one fixed-width table row per run and, afterwards, ratio
 * lines of the "deskhub" figures over each other target's figures. Lookups go through find, which
 * treats a run that never reached the blast as absent. ratio and fixed turn an absent figure, or a
 * non-positive denominator, into "n/a". load_average reads /proc/loadavg for the lines before and
 * after the table.
 */
#include "bench/deskhub/fanout_report.h"

#include <cstdio>
#include <fstream>
#include <optional>

namespace fanout {

namespace {

std::string fixed(std::optional<double> v, const char* format) {
  if (!v) return "n/a";
  char text[32];
  // snprintf truncates to the 32-byte buffer rather than writing past it.
  std::snprintf(text, sizeof text, format, *v);
  return text;
}

const result_t* find(const results_t& results, const std::string& key, std::size_t n) {
  auto t = results.find(key);
  if (t == results.end()) return nullptr;
  auto r = t->second.find(n);
  // An unmeasured result (failed, or stopped before the blast) counts as no result, so its zero
  // figures never enter a ratio.
  return r == t->second.end() || !r->second.measured ? nullptr : &r->second;
}

// deskhub's figure over the other's, or why there is none.
std::string ratio(std::optional<double> ours, std::optional<double> theirs) {
  // A zero or negative denominator gives "n/a" rather than an infinite ratio; 300000 over 150000
  // prints "2.00x".
  if (!ours || !theirs || *theirs <= 0) return "n/a";
  return fixed(*ours / *theirs, "%.2fx");
}

}  // namespace

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  // A missing field or an unreadable file gives "unknown".
  if (!(in >> one >> five >> fifteen)) return "unknown";
  return one + " " + five + " " + fifteen;
}

void print_table_header() {
  // The slashes of the latency pairs line up with those of the rows.
  std::printf("%-14s %3s %10s %10s %-21s %-23s %10s %9s %9s  %s\n", "target", "N", "msg/s min",
              "msg/s mean", " paced p50/p99 us", "  blast p50/p99 us", "cpu us/msg", "srv cores",
              "rdr cores", "notes");
}

void print_row(const std::string& target, std::size_t n, const result_t& r) {
  // Unmeasured rows print dashes, then the note and the failure text with nothing between them.
  if (!r.measured) {
    std::printf("%-14s %3zu %10s %10s %21s %23s %10s %9s %9s  %s%s\n", target.c_str(), n, "-",
                "-", "-", "-", "-", "-", "-", r.note.c_str(), r.failure.c_str());
  } else {
    std::printf("%-14s %3zu %10.0f %10.0f %10.1f/%-10.1f %11.1f/%-11.1f %10s %9s %9.2f  %s\n",
                target.c_str(), n, r.rate_min, r.rate_mean, r.paced_p50, r.paced_p99, r.blast_p50,
                r.blast_p99, fixed(r.cpu_us_per_msg, "%.3f").c_str(),
                fixed(r.server_cores, "%.2f").c_str(), r.reader_cores, r.note.c_str());
  }
  // Flushing after each row shows progress while later runs are still going, even when stdout is a
  // pipe.
  std::fflush(stdout);
}

void print_comparisons(const results_t& results, const std::vector<std::size_t>& counts,
                       const std::vector<std::string>& others,
                       const std::map<std::string, std::string>& missing) {
  std::printf("\ndeskhub against the others (deskhub / other): rate = delivered msg/s of the "
              "slowest receiver in the blast, paced p99 = latency, cpu/msg = forwarding CPU "
              "per delivered copy in the blast\n");
  for (const auto& other : others) {
    const auto gone = missing.find(other);
    // A target with a non-empty reason in missing gets "<key> missing" on every line instead of a
    // ratio.
    const bool absent = gone != missing.end() && !gone->second.empty();
    for (std::size_t n : counts) {
      const result_t* d = find(results, "deskhub", n);
      const result_t* o = find(results, other, n);
      const auto line = [&](const char* figure, std::optional<double> ours,
                            std::optional<double> theirs) {
        const std::string value = absent ? other + " missing" : ratio(ours, theirs);
        std::printf("vs %s N=%zu %s %s\n", other.c_str(), n, figure, value.c_str());
      };
      const auto pick = [](const result_t* r, auto member) -> std::optional<double> {
        if (!r) return std::nullopt;
        // member is a pointer to a double member of result_t; a run that is absent yields nullopt
        // instead of zero.
        return r->*member;
      };
      line("rate", pick(d, &result_t::rate_min), pick(o, &result_t::rate_min));
      line("paced p99", pick(d, &result_t::paced_p99), pick(o, &result_t::paced_p99));
      // cpu_us_per_msg is already optional, so it is taken directly rather than through pick.
      line("cpu/msg", d ? d->cpu_us_per_msg : std::nullopt, o ? o->cpu_us_per_msg : std::nullopt);
    }
  }
}

}  // namespace fanout
