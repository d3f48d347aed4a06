/*
 * Runs the day walk for each seed, times it on the steady clock, and prints a per-seed line with
 * the rate per 1000 steps and at most three of its disagreements. It then prints one summary line
 * in the same column layout as the other findings: FAIL when any seed disagreed, otherwise ok.
 * model_seeds_of turns the seed text into the numbers that run_model takes.
 */
#include "bench/arena/day_edge_model.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/arena/day_walk.h"

namespace bench_arena {

namespace {

// Disagreements printed per seed, and the steps shown before each (the
// nearest ones).
constexpr std::size_t shown = 3;
// Each disagreement text prints its first line plus this many of its last lines.
constexpr std::size_t steps_before = 3;

void print_disagreement(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t begin = 0; begin <= text.size();) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  std::printf("     %s\n", lines.front().c_str());
  // The loop always pushes at least one line, so front() has an element even for an empty text.
  const std::size_t from = lines.size() > steps_before + 1 ? lines.size() - steps_before : 1;
  for (std::size_t i = from; i < lines.size(); ++i) std::printf("     %s\n", lines[i].c_str());
}

}  // namespace

// Each run of digits becomes one number, and any other character, including the terminating NUL,
// acts as a separator. So "1,,2 x7" gives {1, 2, 7}, and an empty text gives no seeds.
std::vector<std::uint64_t> model_seeds_of(const char* text) {
  std::vector<std::uint64_t> seeds;
  std::string number;
  for (const char* c = text;; ++c) {
    if (*c >= '0' && *c <= '9') {
      number += *c;
      continue;
    }
    if (!number.empty()) seeds.push_back(std::stoull(number));
    number.clear();
    // The number is stored before the NUL check, so digits that end the text are kept.
    if (!*c) return seeds;
  }
}

void run_model(const std::vector<std::uint64_t>& seeds, std::size_t steps) {
  std::size_t total_steps = 0;
  std::size_t total_disagreements = 0;
  std::string seeds_text;
  for (std::uint64_t seed : seeds) {
    const auto begin = std::chrono::steady_clock::now();
    const auto result = arena_test::run_day_walk(seed, steps);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // A seed with zero steps reports 0 s per 1000 instead of dividing by zero.
    std::printf("M    seed %llu: %zu steps in %.1f s (%.2f s per 1000), %zu disagreements\n",
                static_cast<unsigned long long>(seed), result.steps, seconds,
                result.steps ? seconds * 1000 / result.steps : 0.0, result.disagreements.size());
    for (std::size_t i = 0; i < result.disagreements.size() && i < shown; ++i)
      print_disagreement(result.disagreements[i]);
    if (result.disagreements.size() > shown)
      std::printf("     ... and %zu more\n", result.disagreements.size() - shown);
    // Flushed after each seed, so its line appears while later seeds are still running.
    std::fflush(stdout);
    total_steps += result.steps;
    total_disagreements += result.disagreements.size();
    seeds_text += (seeds_text.empty() ? "" : ",") + std::to_string(seed);
  }
  // The verdict depends only on the summed disagreements, so one bad seed makes the whole line
  // FAIL.
  std::printf("%-4s %-12s %s | expected: %s | happened: %s\n", "M",
              total_disagreements ? "FAIL" : "ok",
              ("day model walk, seeds " + seeds_text + ", " + std::to_string(steps) +
               " steps each")
                  .c_str(),
              "no step where arena and the model disagree",
              (std::to_string(total_disagreements) + " disagreeing steps in " +
               std::to_string(total_steps))
                  .c_str());
  std::fflush(stdout);
}

}  // namespace bench_arena
