#include "deskhub/relay_app.h"

#include <chrono>
#include <thread>

#include "framework/logger/write_log.h"
#include "framework/util/constants.h"
#include "framework/util/startup_event.h"

namespace tapir::deskhub {

namespace {
constexpr char log_sink_name[] = "ktapir_deskhub";
}  // namespace

// The router only stores the pointer to the relay data, which is built
// right after it.
relay_app_t::relay_app_t()
    : log_([this](logger::level_t level, const std::string& text) {
        app_log_callback(level, text);
      }),
      timing_(log_),
      router_(log_, &relay_data_, [this] { return logger_.debug_enabled(); }),
      relay_data_(log_) {
  create_log_sink();
}

void relay_app_t::create_log_sink() {
  log_sink_.reset();
  log_sink_ = std::make_unique<logger::sink::per_day_file_t>(logger_, timing_, log_sink_name);
}

void relay_app_t::app_log_callback(logger::level_t level, const std::string& text) {
  if (logger_.debug_enabled() || level > logger::debug) logger_.write(level, text);
}

bool relay_app_t::start() {
  write_log(log_, logger::info, "start timing task...");
  if (!timing_.start()) return false;
  write_log(log_, logger::info, "start deskhub server...");
  if (!router_.start()) return false;
  write_log(log_, logger::info, "start data...");
  return true;
}

void relay_app_t::run() {
  if (!start()) return;
  // Another program of the suite creates the event and waits on it; when it
  // does not exist, nobody is waiting.
  util::set_startup_event(util::console_svr_startup_event_name);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(2147483647));
}

void relay_app_t::stop() {
  write_log(log_, logger::info, "stop data...");
  relay_data_.clear();
  write_log(log_, logger::info, "stop console server...");
  router_.stop();
  write_log(log_, logger::info, "stop timing task...");
  timing_.stop();
}

}  // namespace tapir::deskhub
