#include "arena/arena_app.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "arena/db/db.h"
#include "framework/logger/logger.h"
#include "framework/logger/sink/per_day_file.h"
#include "framework/logger/write_log.h"
#include "framework/task/timing_task_service.h"
#include "framework/util/paths.h"

namespace tapir::arena {

namespace {

const char* const log_name = "arena";
const char* const config_folder = "config";
const char* const database_file = "config/arena.db";

}  // namespace

arena_app_t::arena_app_t()
    : log_([this](logger::level_t level, const std::string& text) { app_log_callback(level, text); }),
      logger_(std::make_unique<logger::logger_t>()),
      timing_(std::make_unique<task::timing_task_service_t>(log_)),
      db_(std::make_unique<db_t>(log_)),
      data_(log_, db_.get()),
      business_(log_, data_, *timing_, [this] { return logger_ && logger_->debug_enabled(); }) {}

arena_app_t::~arena_app_t() = default;

void arena_app_t::app_log_callback(logger::level_t level, const std::string& text) {
  if (!logger_) return;
  if (logger_->debug_enabled() || level > logger::debug) logger_->write(level, text);
}

void arena_app_t::create_log_sink() {
  log_sink_.reset();
  log_sink_ = std::make_unique<logger::sink::per_day_file_t>(*logger_, *timing_, log_name);
}

bool arena_app_t::start() {
  create_log_sink();

  write_log(log_, logger::info, "start database...");
  // A fresh installation has no config folder yet; the database file is
  // created inside it.
  std::error_code ec;
  std::filesystem::create_directories(util::exe_dir() / config_folder, ec);
  if (!db_->open((util::exe_dir() / database_file).string())) {
    write_log(log_, logger::error, "connect db error");
    return false;
  }

  write_log(log_, logger::info, "load data...");
  if (!data_.load()) {
    write_log(log_, logger::error, "load data error");
    return false;
  }

  write_log(log_, logger::info, "start business...");
  if (!business_.start()) {
    write_log(log_, logger::error, "start business error");
    return false;
  }

  if (!timing_->start()) {
    write_log(log_, logger::error, "timing task start error");
    return false;
  }
  return true;
}

bool arena_app_t::run() {
  if (!start()) return false;
  // The process is ended from outside.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace tapir::arena
