#pragma once

// arena's business core: owns the server endpoint for the player terminals
// (15501) and the connector to the main server (22201), registers every
// handler, and owns the timed advertisement, the player-message component
// and the netbar rankings.
//
//   business_t business(log, data, timing);
//   if (!business.start()) { ... }

#include <functional>
#include <memory>

#include "framework/logger/level.h"

namespace task {
class timing_task_service_t;
}

namespace tapir::arena {

class data_mgr_t;

class business_t {
 public:
  // debug_enabled (may be empty) tells the endpoints and the judgement
  // whether their debug lines are wanted.
  business_t(log_callback_t log, data_mgr_t& data, task::timing_task_service_t& timing,
             std::function<bool()> debug_enabled = {});
  ~business_t();
  business_t(const business_t&) = delete;
  business_t& operator=(const business_t&) = delete;

  // Server, connector (first connect), player-message worker, rankings.
  bool start();
  // Stops taking messages (server, connector), then lets the worker finish
  // the matches it has queued. Safe to call twice.
  void stop();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace tapir::arena
