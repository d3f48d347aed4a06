#include "arena/arena_app.h"

#include <pthread.h>
#include <signal.h>

#include <filesystem>
#include <system_error>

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

  // From here on threads write: another program's lock holds their writes
  // back in memory, never the threads themselves.
  db_->start_kept_writes();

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

void arena_app_t::stop() {
  // Whatever makes writes stops first, so the database's last try comes
  // after the last write: the endpoints, the worker (once its queued
  // matches are stored), then the timed tasks.
  business_.stop();
  timing_->stop();
  db_->stop_kept_writes();
  if (log_sink_) log_sink_->flush();
}

bool arena_app_t::run() {
  // Blocked before any thread starts, so that every thread inherits the
  // mask and only the wait below takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  if (!start()) return false;

  int received = 0;
  while (sigwait(&stop_signals, &received) != 0) {
  }
  stop();
  // The process ends by the signal, as it did before it was caught.
  signal(received, SIG_DFL);
  pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
  raise(received);
  return true;
}

}  // namespace tapir::arena
