/*
 * Takes one target through warm-up, then the paced phase, then the blast, and fills a result_t
 * from what the receivers recorded. After each phase is sent, await_phase waits for every receiver
 * to get it. A fault or a stall returns early with measured still false, while a time limit only
 * adds a note. Around the blast it samples the CPU time of the target and of the readers. It then
 * computes per-receiver rates, latency percentiles over all copies, and CPU per copy. Every return
 * path closes the target first.
 */
#include "bench/deskhub/fanout_run.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "bench/deskhub/delivery_wait.h"
#include "bench/deskhub/process_cpu.h"
#include "bench/deskhub/stamped_frame.h"

namespace fanout {

namespace {

double percentile_us(std::vector<std::int64_t>& v, double q) {
  if (v.empty()) return 0;
  // Nearest rank with no interpolation: for 1000 samples, q 0.99 gives k = 989 (0.99 * 999 =
  // 989.01, truncated). nth_element reorders v, hence the non-const reference; nanoseconds in,
  // microseconds out.
  auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return static_cast<double>(v[k]) / 1000.0;
}

std::vector<std::int64_t> pooled_latencies(receiver_pool_t& pool, int phase) {
  std::vector<std::int64_t> all;
  for (auto& r : pool.receivers()) {
    // Each receiver's latencies are copied out and concatenated, so the percentiles cover every
    // copy rather than one receiver.
    auto v = r->latencies(phase);
    all.insert(all.end(), v.begin(), v.end());
  }
  return all;
}

std::size_t delivered(receiver_pool_t& pool, int phase) {
  std::size_t total = 0;
  for (auto& r : pool.receivers()) total += r->count(phase);
  return total;
}

// CPU seconds of the readers' threads together; nothing if one is unreadable.
std::optional<double> reader_cpu(const receiver_pool_t& pool) {
  double total = 0;
  for (int tid : pool.thread_ids()) {
    auto s = cpu_seconds(own_thread_stat_path(tid));
    // One unreadable thread stat makes the whole figure absent rather than an undercount.
    if (!s) return std::nullopt;
    total += *s;
  }
  return total;
}

std::optional<double> target_cpu(const target_t& target) {
  const std::string path = target.cpu_stat_path();
  // An empty path means the target offers no CPU figure.
  return path.empty() ? std::nullopt : cpu_seconds(path);
}

// Waits for a phase; true when the run may go on. A fault ends the run as
// failed, a time limit only adds a note.
bool await_phase(receiver_pool_t& pool, int phase, std::size_t count, result_t& res) {
  const delivery_t d =
      wait_delivered(pool, phase, count, delivery_time_limit(count * pool.receivers().size()));
  if (d.failed()) {
    res.failed = true;
    res.failure = d.detail;
    // The note ends in "failed: ", and print_row prints failure directly after it.
    res.note += std::string(phase_name(phase)) + " failed: ";
    return false;
  }
  if (d.outcome == delivery_t::time_limit) res.note += d.detail + "; ";
  return true;
}

}  // namespace

std::size_t blast_messages(std::size_t n) {
  // Copies per blast stay near one million (about a second at 1M/s).
  return std::max<std::size_t>(50000, 1000000 / n);
}

result_t run_one(target_t& target, std::size_t n, const run_settings_t& settings) {
  result_t res;
  const std::size_t blast_count = blast_messages(n);
  const auto paced_count = static_cast<std::size_t>(paced_rate * paced_seconds);
  // Reader threads are capped at n and kept at least one: 4 threads for 1 receiver become 1, and n
  // = 0 still gets 1.
  receiver_pool_t pool(std::max(1u, std::min<unsigned>(settings.reader_threads,
                                                       static_cast<unsigned>(n))));
  // Capacity is the larger phase count, so every receiver can store a latency for each frame of
  // either phase.
  if (!target.open(n, pool, std::max(blast_count, paced_count))) {
    res.failed = true;
    res.failure = "could not connect the receivers and the sender";
    target.close();
    return res;
  }
  stamped_frame_t frame;

  // Warm-up frames are checked for order like the others, but their latencies go into no figure.
  for (std::size_t i = 0; i < warmup_messages; ++i) {
    frame.stamp(warmup, i, now_ns());
    target.sender.write(target.wrap(frame.bytes()));
  }
  if (!await_phase(pool, warmup, warmup_messages, res)) {
    target.close();
    return res;
  }

  // 10 000 msg/s gives a 100 000 ns step. Each send is due at paced_start plus i steps, so a late
  // send is followed by immediate catch-up sends instead of the schedule drifting.
  const std::int64_t step = 1000000000 / paced_rate;
  const std::int64_t paced_start = now_ns();
  for (std::size_t i = 0; i < paced_count; ++i) {
    const std::int64_t due = paced_start + static_cast<std::int64_t>(i) * step;
    // Spins rather than sleeping, keeping the sending thread busy for the whole paced phase.
    while (now_ns() < due) {
    }
    frame.stamp(paced, i, now_ns());
    target.sender.write(target.wrap(frame.bytes()));
  }
  if (!await_phase(pool, paced, paced_count, res)) {
    target.close();
    return res;
  }
  // A target slower than the paced rate queues, and its latency shows that.
  for (auto& r : pool.receivers()) {
    const double seconds = static_cast<double>(r->last_ns(paced) - paced_start) / 1e9;
    // With paced_seconds at 1.0, a last paced copy arriving more than 1.1 s after the start means
    // frames queued; one such receiver is enough for the note.
    if (seconds > paced_seconds * 1.1) {
      res.note += "paced rate above capacity (latency includes queueing); ";
      break;
    }
  }

  const auto cpu_before = target_cpu(target);
  const auto readers_before = reader_cpu(pool);
  const std::int64_t blast_start = now_ns();
  std::string batch;
  // Frames are stamped one by one but written blast_batch (32) at a time. A failed write stops
  // sending, and the wait below then reports what arrived.
  for (std::size_t sent = 0; sent < blast_count;) {
    batch.clear();
    for (std::size_t k = 0; k < blast_batch && sent < blast_count; ++k, ++sent) {
      frame.stamp(blast, sent, now_ns());
      batch += target.wrap(frame.bytes());
    }
    if (!target.sender.write(batch)) break;
  }
  // CPU and elapsed time are sampled after the wait, so they cover the delivery of the blast, not
  // just its sending.
  const bool blast_ok = await_phase(pool, blast, blast_count, res);
  const auto cpu_after = target_cpu(target);
  const auto readers_after = reader_cpu(pool);
  const double blast_seconds = static_cast<double>(now_ns() - blast_start) / 1e9;
  const std::size_t copies = delivered(pool, blast);
  if (!blast_ok) {
    target.close();
    return res;
  }

  std::vector<double> rates;
  for (auto& r : pool.receivers()) {
    const double seconds = static_cast<double>(r->last_ns(blast) - blast_start) / 1e9;
    // Each rate is the receiver's blast copies over the time from the first write to its last
    // copy; a zero span gives 0 instead of dividing by zero.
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
  // For example, 0.5 CPU seconds over 1 000 000 copies in a 1 s blast gives 0.5 us per copy and
  // 0.5 cores.
  if (cpu_before && cpu_after && copies > 0) {
    res.cpu_us_per_msg = (*cpu_after - *cpu_before) * 1e6 / static_cast<double>(copies);
    res.server_cores = (*cpu_after - *cpu_before) / blast_seconds;
  }
  if (readers_before && readers_after)
    res.reader_cores = (*readers_after - *readers_before) / blast_seconds;
  res.measured = true;
  target.close();
  return res;
}

}  // namespace fanout
