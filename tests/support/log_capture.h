#pragma once

// Collects log lines from any thread, for tests that check what a component
// logged.
//
//   test_support::log_capture_t log;
//   component_t c(log.callback());
//   EXPECT_EQ(log.count(logger::error, "server[x] error[y]"), 1u);

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/logger/level.h"
#include "tests/support/wait.h"

namespace test_support {

class log_capture_t {
 public:
  using line_t = std::pair<logger::level_t, std::string>;

  log_callback_t callback() {
    return [this](logger::level_t level, const std::string& text) { add(level, text); };
  }
  void add(logger::level_t level, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(level, text);
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

  std::vector<line_t> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Each line as "<level number> <text>".
  std::vector<std::string> numbered() const {
    std::vector<std::string> out;
    for (const auto& l : lines()) out.push_back(std::to_string(int(l.first)) + " " + l.second);
    return out;
  }
  std::string dump() const {
    std::string out;
    for (const auto& l : numbered()) out += l + "\n";
    return out;
  }

  std::size_t count(logger::level_t level, const std::string& text) const {
    std::size_t n = 0;
    for (const auto& l : lines()) n += l.first == level && l.second == text;
    return n;
  }
  std::size_t count_level(logger::level_t level) const {
    std::size_t n = 0;
    for (const auto& l : lines()) n += l.first == level;
    return n;
  }
  // True when a line at level equals text exactly.
  bool has(logger::level_t level, const std::string& text) const { return count(level, text) > 0; }
  // True when a line at level begins with prefix.
  bool has_prefix(logger::level_t level, const std::string& prefix) const {
    for (const auto& l : lines())
      if (l.first == level && l.second.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
  bool wait_for(logger::level_t level, const std::string& text,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return wait_until([&] { return has(level, text); }, timeout);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<line_t> lines_;
};

}  // namespace test_support
