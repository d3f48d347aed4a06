// Fan-out throughput and latency: one sender, N receivers, ~100-byte
// console.realtime_msg frames, through the running deskhub, through a Redis
// server (PUBLISH to N subscribers) and through a raw one-write-per-frame
// forwarder, all in one run.
//
// Per target and N:
//   paced: paced_rate messages/s for paced_seconds, one write per message;
//          latency p50/p99 over every copy delivered (the relay's figure
//          without queueing).
//   blast: blast_messages(N) messages as fast as the sender can write them
//          (blast_batch per write); delivered messages/s per receiver (the
//          slowest receiver and the mean) from the first write to its last
//          copy, and the latency under that load.
//
// Binds 22201 and 22202 for deskhub: run it under the ports lock,
//   flock /tmp/tapir-ports.lock build/bin/deskhub_fanout_bench
// Arguments narrow a run (for profiling one case): target names ("deskhub",
// "redis", "raw") and receiver counts ("-n 20").

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench/deskhub/stamped_frame.h"
#include "bench/deskhub/targets.h"
#include "tests/support/wait.h"

namespace {

using namespace fanout;
using namespace std::chrono_literals;

std::vector<std::size_t> receiver_counts = {1, 5, 20};
// Reader threads for the receivers of every target (one machine of 8 cores
// also runs the target and the sender).
constexpr unsigned reader_threads = 4;
constexpr std::size_t warmup_messages = 100;
constexpr std::int64_t paced_rate = 10000;
constexpr double paced_seconds = 1.0;
constexpr std::size_t blast_batch = 32;
// Deliveries per blast stay near one million (about a second at 1M/s).
std::size_t blast_messages(std::size_t n) { return std::max<std::size_t>(50000, 1000000 / n); }
constexpr auto wait_limit = 20s;

struct result_t {
  bool ok = false;
  double rate_min = 0;   // delivered messages/s of the slowest receiver
  double rate_mean = 0;  // mean over the receivers
  double paced_p50 = 0, paced_p99 = 0;  // microseconds
  double blast_p50 = 0, blast_p99 = 0;
  std::string note;
};

double percentile_us(std::vector<std::int64_t>& v, double q) {
  if (v.empty()) return 0;
  auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return static_cast<double>(v[k]) / 1000.0;
}

bool all_received(receiver_pool_t& pool, int phase, std::size_t n) {
  return test_support::wait_until(
      [&] {
        for (auto& r : pool.receivers())
          if (r->count(phase) < n) return false;
        return true;
      },
      wait_limit);
}

std::vector<std::int64_t> pooled_latencies(receiver_pool_t& pool, int phase) {
  std::vector<std::int64_t> all;
  for (auto& r : pool.receivers()) {
    auto v = r->latencies(phase);
    all.insert(all.end(), v.begin(), v.end());
  }
  return all;
}

result_t run_one(target_t& target, std::size_t n) {
  result_t res;
  const std::size_t blast_count = blast_messages(n);
  const auto paced_count = static_cast<std::size_t>(paced_rate * paced_seconds);
  receiver_pool_t pool(reader_threads);
  if (!target.open(n, pool, std::max(blast_count, paced_count))) {
    res.note = "could not connect";
    target.close();
    return res;
  }
  stamped_frame_t frame;

  for (std::size_t i = 0; i < warmup_messages; ++i) {
    frame.stamp(warmup, now_ns());
    target.sender.write(target.wrap(frame.bytes()));
  }
  if (!all_received(pool, warmup, warmup_messages)) {
    res.note = "warm-up not delivered";
    target.close();
    return res;
  }

  const std::int64_t step = 1000000000 / paced_rate;
  const std::int64_t paced_start = now_ns();
  for (std::size_t i = 0; i < paced_count; ++i) {
    const std::int64_t due = paced_start + static_cast<std::int64_t>(i) * step;
    while (now_ns() < due) {
    }
    frame.stamp(paced, now_ns());
    target.sender.write(target.wrap(frame.bytes()));
  }
  if (!all_received(pool, paced, paced_count)) res.note = "paced run incomplete; ";
  // A target slower than the paced rate queues, and its latency shows that.
  for (auto& r : pool.receivers()) {
    const double seconds = static_cast<double>(r->last_ns(paced) - paced_start) / 1e9;
    if (seconds > paced_seconds * 1.1) {
      res.note += "paced rate above capacity (latency includes queueing); ";
      break;
    }
  }

  const std::int64_t blast_start = now_ns();
  std::string batch;
  for (std::size_t sent = 0; sent < blast_count;) {
    batch.clear();
    for (std::size_t k = 0; k < blast_batch && sent < blast_count; ++k, ++sent) {
      frame.stamp(blast, now_ns());
      batch += target.wrap(frame.bytes());
    }
    if (!target.sender.write(batch)) break;
  }
  const bool complete = all_received(pool, blast, blast_count);
  if (!complete) res.note += "blast incomplete after 20 s";

  std::vector<double> rates;
  for (auto& r : pool.receivers()) {
    const double seconds = static_cast<double>(r->last_ns(blast) - blast_start) / 1e9;
    rates.push_back(seconds > 0 ? static_cast<double>(r->count(blast)) / seconds : 0);
  }
  res.rate_min = *std::min_element(rates.begin(), rates.end());
  res.rate_mean = std::accumulate(rates.begin(), rates.end(), 0.0) / static_cast<double>(rates.size());
  auto p = pooled_latencies(pool, paced);
  res.paced_p50 = percentile_us(p, 0.50);
  res.paced_p99 = percentile_us(p, 0.99);
  auto b = pooled_latencies(pool, blast);
  res.blast_p50 = percentile_us(b, 0.50);
  res.blast_p99 = percentile_us(b, 0.99);
  res.ok = complete;
  target.close();
  return res;
}

std::string ratio(double a, double b) {
  if (b <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", a / b);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> only;
  std::vector<std::size_t> counts;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-n" && i + 1 < argc) {
      counts.push_back(std::stoul(argv[++i]));
    } else {
      only.push_back(arg);
    }
  }
  if (!counts.empty()) receiver_counts = counts;
  const auto wanted = [&](const char* name) {
    return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
  };

  std::printf("fan-out of %zu-byte console.realtime_msg frames, one sender; paced at %lld msg/s "
              "for %.1f s, blast of max(50000, 1e6/N) messages in writes of %zu\n\n",
              fan_out_frame_bytes, static_cast<long long>(paced_rate), paced_seconds, blast_batch);

  std::vector<std::unique_ptr<target_t>> targets;
  if (wanted("deskhub")) targets.push_back(make_relay_target());
  if (wanted("redis")) targets.push_back(make_redis_target());
  if (wanted("raw")) targets.push_back(make_raw_target());

  std::map<std::string, std::map<std::size_t, result_t>> results;
  std::printf("%-14s %3s  %13s %13s  %19s  %21s  %s\n", "target", "N", "msg/s min", "msg/s mean",
              "paced p50/p99 us", "blast p50/p99 us", "");
  for (auto& target : targets) {
    if (!target->ready()) {
      std::printf("%-14s skipped (not available)\n", target->name().c_str());
      continue;
    }
    for (std::size_t n : receiver_counts) {
      result_t r = run_one(*target, n);
      results[target->name()][n] = r;
      std::printf("%-14s %3zu  %13.0f %13.0f  %9.1f/%-9.1f  %10.1f/%-10.1f  %s\n",
                  target->name().c_str(), n, r.rate_min, r.rate_mean, r.paced_p50, r.paced_p99,
                  r.blast_p50, r.blast_p99, r.note.c_str());
      std::fflush(stdout);
    }
  }
  // The processes end here, before the ratios are printed.
  targets.clear();

  std::printf("\nratios (deskhub / other): delivered rate of the slowest receiver, paced p99\n");
  for (const char* other : {"redis", "raw forwarder"}) {
    for (std::size_t n : receiver_counts) {
      if (!results["deskhub"].count(n) || !results[other].count(n)) continue;
      auto& d = results["deskhub"][n];
      auto& o = results[other][n];
      std::printf("  vs %-13s N=%-3zu rate %-8s paced p99 %-8s %s\n", other, n,
                  ratio(d.rate_min, o.rate_min).c_str(), ratio(d.paced_p99, o.paced_p99).c_str(),
                  d.rate_min >= o.rate_min ? "(deskhub at or above)" : "(deskhub below)");
    }
  }
  return 0;
}
