// Fan-out throughput and latency: one sender, N receivers, ~100-byte
// console.realtime_msg frames, through the running deskhub, through a Redis
// server (PUBLISH to N subscribers) and through a raw one-write-per-frame
// forwarder, all in one run.
//
// Per target and N (1, 5, 20 and 100 receivers):
//   paced: paced_rate messages/s for paced_seconds, one write per message;
//          latency p50/p99 over every copy delivered (the relay's figure
//          without queueing).
//   blast: blast_messages(N) messages as fast as the sender can write them
//          (blast_batch per write); delivered messages/s per receiver (the
//          slowest receiver and the mean) from the first write to its last
//          copy, the latency under that load, and the CPU time that the
//          forwarding process (or thread) spent per delivered copy.
// Every frame carries its sequence number within its phase; a receiver that
// misses one, or gets one twice or out of order, fails the run (exit 1),
// named with what it expected and what it got. Copies still on their way at
// the time limit (which grows with the number of copies) are reported as
// incomplete, not as a fault.
//
// Binds 22201 and 22202 for deskhub: run it in a network namespace of its
// own, or under the ports lock,
//   unshare -n sh -c 'ip link set lo up; build-rel/bin/deskhub_fanout_bench'
//   flock /tmp/tapir-ports.lock build-rel/bin/deskhub_fanout_bench
// Arguments narrow a run (for profiling one case): target names ("deskhub",
// "redis", "raw"), receiver counts ("-n 20", repeatable) and the number of
// reading threads ("-t 8").

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/deskhub/fanout_report.h"
#include "bench/deskhub/fanout_run.h"
#include "bench/deskhub/stamped_frame.h"
#include "bench/deskhub/targets.h"

namespace {

using namespace fanout;

const std::vector<std::size_t> default_receiver_counts = {1, 5, 20, 100};
// Reading threads for the receivers of every target (capped at N). The
// machine's cores also run the target and the sender.
constexpr unsigned default_reader_threads = 4;

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> only;
  std::vector<std::size_t> counts;
  run_settings_t settings;
  settings.reader_threads = default_reader_threads;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-n" && i + 1 < argc) {
      counts.push_back(std::stoul(argv[++i]));
    } else if (arg == "-t" && i + 1 < argc) {
      settings.reader_threads = static_cast<unsigned>(std::stoul(argv[++i]));
    } else {
      only.push_back(arg);
    }
  }
  if (counts.empty()) counts = default_receiver_counts;
  const auto wanted = [&](const char* name) {
    return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
  };

  std::printf("fan-out of %zu-byte console.realtime_msg frames, one sender; paced at %lld msg/s "
              "for %.1f s, blast of max(50000, 1e6/N) messages in writes of %zu; up to %u "
              "reading threads; load average %s\n\n",
              fan_out_frame_bytes, static_cast<long long>(paced_rate), paced_seconds, blast_batch,
              settings.reader_threads, load_average().c_str());

  std::vector<std::unique_ptr<target_t>> targets;
  if (wanted("deskhub")) targets.push_back(make_relay_target());
  if (wanted("redis")) targets.push_back(make_redis_target());
  if (wanted("raw")) targets.push_back(make_raw_target());

  results_t results;
  std::map<std::string, std::string> missing;
  std::vector<std::string> failures;
  print_table_header();
  for (auto& target : targets) {
    missing[target->key()] = target->missing();
    if (!target->ready()) {
      std::printf("%-14s skipped: %s\n", target->name().c_str(),
                  target->missing().empty() ? "not available" : target->missing().c_str());
      continue;
    }
    for (std::size_t n : counts) {
      result_t r = run_one(*target, n, settings);
      print_row(target->name(), n, r);
      if (r.failed)
        failures.push_back(target->name() + " N=" + std::to_string(n) + ": " + r.failure);
      results[target->key()][n] = r;
    }
  }
  std::vector<std::string> others;
  for (auto& target : targets)
    if (target->key() != "deskhub") others.push_back(target->key());
  const bool relay_ran = wanted("deskhub");
  // The processes end here, before the ratios are printed.
  targets.clear();

  if (relay_ran) print_comparisons(results, counts, others, missing);
  std::printf("\nload average at the end %s\n", load_average().c_str());

  if (!failures.empty()) {
    std::printf("\nFAILED: frames missing, repeated or out of order, or a run could not start\n");
    for (const auto& f : failures) std::printf("  %s\n", f.c_str());
    return 1;
  }
  std::printf("\nevery receiver got every frame once and in order (copies still on their way at "
              "a time limit are noted above)\n");
  return 0;
}
