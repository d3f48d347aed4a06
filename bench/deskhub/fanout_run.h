#pragma once

// One measured run: one target, n receivers, one sender; warm-up, then the
// paced phase, then the blast (see fanout_bench.cpp for what each measures).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "bench/deskhub/targets.h"

namespace fanout {

constexpr std::size_t warmup_messages = 100;
constexpr std::int64_t paced_rate = 10000;
constexpr double paced_seconds = 1.0;
constexpr std::size_t blast_batch = 32;

struct run_settings_t {
  unsigned reader_threads = 4;
};

struct result_t {
  bool measured = false;  // the blast ran: the figures below mean something
  bool failed = false;    // frames missing, repeated or out of order
  double rate_min = 0;    // delivered messages/s of the slowest receiver
  double rate_mean = 0;   // mean over the receivers
  double paced_p50 = 0, paced_p99 = 0;  // microseconds
  double blast_p50 = 0, blast_p99 = 0;
  // Over the blast: the forwarding process's (or thread's) CPU time per
  // delivered copy, and the cores it kept busy; nothing when not known.
  std::optional<double> cpu_us_per_msg;
  std::optional<double> server_cores;
  double reader_cores = 0;  // the receivers' reading threads, together
  std::string note;         // incomplete phases, queueing
  std::string failure;      // set when failed: which receiver, expected, got
};

// Messages in the blast for n receivers.
std::size_t blast_messages(std::size_t n);

result_t run_one(target_t& target, std::size_t n, const run_settings_t& settings);

}  // namespace fanout
