#include "framework/logger/sink/per_day_file.h"

#include <chrono>
#include <mutex>
#include <stdexcept>

#include "framework/logger/logger.h"
#include "framework/logger/sink/file.h"
#include "framework/task/daily_at.h"
#include "framework/task/timing_task_service.h"
#include "framework/util/paths.h"

namespace logger::sink {

namespace {

constexpr std::int64_t ticks_per_second = 10000000;  // 100-ns units
constexpr std::int64_t flush_interval = 10 * ticks_per_second;

std::time_t system_now() {
  return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

}  // namespace

std::filesystem::path daily_file_path(const std::filesystem::path& folder,
                                      const std::string& name, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char date[16];
  const std::size_t length = std::strftime(date, sizeof date, "%Y%m%d", &local);
  return folder / (name + "-" + std::string(date, length) + ".log");
}

std::time_t next_local_midnight(std::time_t now) {
  const std::time_t tomorrow = now + 86400;
  std::tm local{};
  localtime_r(&tomorrow, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;  // daylight saving as the runtime sees it that day
  return std::mktime(&local);
}

struct per_day_file_t::impl {
  logger_t& logger;
  task::timing_task_service_t& timing;
  std::filesystem::path folder;
  std::function<std::time_t()> now;
  std::mutex mutex;
  std::shared_ptr<file_t> current;

  impl(logger_t& l, task::timing_task_service_t& t, per_day_options_t options)
      : logger(l), timing(t), folder(std::move(options.folder)), now(std::move(options.now)) {
    if (folder.empty()) folder = util::exe_dir() / "log";
    if (!now) now = system_now;
  }

  void write(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    if (current) current->write(line);
  }

  void flush() {
    std::lock_guard<std::mutex> lock(mutex);
    if (current) current->flush();
  }

  // Opens the file of the current local date in place of the current one.
  // The replaced file is closed under the lock, so no line goes to a closed
  // file; a line arriving meanwhile waits and goes to the new one.
  void open_today(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    auto next = std::make_shared<file_t>(daily_file_path(folder, name, now()));
    current = std::move(next);
  }

  // Today's file and a new sink for it; returns the sink's id. Throws when
  // the file's folder cannot be made (the current file then stays).
  std::int32_t reopen(const std::shared_ptr<impl>& self, const std::string& name) {
    open_today(name);
    return logger.add_sink([self](const std::string& line) { self->write(line); });
  }

  static void init(const std::shared_ptr<impl>& self, const std::string& name) {
    std::int32_t sink_id = 0;
    try {
      sink_id = self->reopen(self, name);
    } catch (const std::exception&) {
      // No folder or file now: lines are dropped until a midnight reopen
      // succeeds. The service still starts.
      sink_id = self->logger.add_sink([self](const std::string& line) { self->write(line); });
    }

    const std::time_t now = self->now();
    // On the wall clock: a switch never runs before local midnight, so no
    // line of the old date lands in the new date's file, nor the other way.
    task::add_daily_at(
        self->timing, 0, static_cast<std::int64_t>(next_local_midnight(now)),
        [self, sink_id, name](std::int64_t) mutable {
          self->logger.remove_sink(sink_id);
          sink_id = self->reopen(self, name);
        },
        [self] { return static_cast<std::int64_t>(self->now()); });
    self->timing.add(static_cast<std::int64_t>(now) * ticks_per_second + flush_interval,
                     [self]() -> std::int64_t {
                       self->flush();
                       return flush_interval;
                     });
  }
};

per_day_file_t::per_day_file_t(logger_t& logger, task::timing_task_service_t& timing,
                               const std::string& name, per_day_options_t options)
    : impl_(std::make_shared<impl>(logger, timing, std::move(options))) {
  impl::init(impl_, name);
}

per_day_file_t::~per_day_file_t() = default;

void per_day_file_t::flush() { impl_->flush(); }

}  // namespace logger::sink
