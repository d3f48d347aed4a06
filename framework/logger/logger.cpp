#include "framework/logger/logger.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

namespace logger {

namespace {

constexpr const char* level_names[8] = {
    "trace", "debug", "info", "notice", "warning", "error", "critical", "",
};

// Room for the time, the level name and the brackets around the text.
constexpr std::size_t line_overhead = 35;

using sink_table_t = std::map<std::int32_t, sink_fn_t>;

}  // namespace

const char* level_name(level_t level) {
  const auto index = static_cast<std::size_t>(level);
  return index < 8 ? level_names[index] : "";
}

std::string format_line(std::time_t seconds, level_t level, const std::string& text) {
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  const std::size_t stamp_length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

  std::string line;
  line.reserve(text.size() + line_overhead);
  line.append(stamp, stamp_length);
  line += ' ';
  line += level_name(level);
  line += " [";
  line += text;
  line += "]\r\n";
  return line;
}

// Writers take a snapshot of the sink table and call it without a lock, so
// adding or removing a sink (the daily file does at midnight, on the
// timing-task thread) never waits for a line being written, nor a line for
// it. A writer holding an older snapshot may still reach a sink just removed.
struct logger_t::impl {
  std::mutex table_mutex;
  std::shared_ptr<const sink_table_t> sinks = std::make_shared<const sink_table_t>();
  bool debug_enabled = false;
  std::atomic<std::int32_t> next_id{0};

  std::shared_ptr<const sink_table_t> snapshot() {
    std::lock_guard<std::mutex> lock(table_mutex);
    return sinks;
  }
};

logger_t::logger_t() : impl_(std::make_unique<impl>()) {
  impl_->debug_enabled = configured_level() == debug;
}

logger_t::~logger_t() = default;

std::int32_t logger_t::add_sink(sink_fn_t sink) {
  const std::int32_t id = ++impl_->next_id;
  std::lock_guard<std::mutex> lock(impl_->table_mutex);
  auto table = std::make_shared<sink_table_t>(*impl_->sinks);
  table->emplace(id, std::move(sink));
  impl_->sinks = std::move(table);
  return id;
}

void logger_t::remove_sink(std::int32_t id) {
  std::lock_guard<std::mutex> lock(impl_->table_mutex);
  if (impl_->sinks->count(id) == 0) return;
  auto table = std::make_shared<sink_table_t>(*impl_->sinks);
  table->erase(id);
  impl_->sinks = std::move(table);
}

void logger_t::write(level_t level, const std::string& text) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const std::string line = format_line(now, level, text);
  const std::shared_ptr<const sink_table_t> sinks = impl_->snapshot();
  for (const auto& entry : *sinks) entry.second(line);
}

bool logger_t::debug_enabled() const { return impl_->debug_enabled; }

}  // namespace logger
