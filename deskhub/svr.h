#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "framework/logger/level.h"

namespace tapir::deskhub {

class relay_data_t;

// Port of the endpoint the netbar's local services connect to.
constexpr std::uint16_t deskhub_server_port = 22202;
// I/O threads of that endpoint; the router runs on all of them.
constexpr std::uint8_t deskhub_server_threads = 10;

// The hub: the server endpoint "console server" for the local services and
// the main-server client. A local session announces its type with
// session_type, gets the cached state replayed, and from then on every
// message it sends is routed by the routing field inside it: to every
// session registered under the named type, or to the main server.
//
//   svr_t router(log, &data);
//   if (!router.start()) router.stop();   // main server first, then 22202
class svr_t {
 public:
  // relay_data is not owned; it is only stored here and must outlive every
  // thread that start creates.
  // debug_enabled (may be empty) tells the endpoints whether their
  // per-message debug lines are wanted.
  svr_t(log_callback_t log, relay_data_t* relay_data, std::function<bool()> debug_enabled = {});
  ~svr_t();
  svr_t(const svr_t&) = delete;
  svr_t& operator=(const svr_t&) = delete;

  // Connects to the main server; only when that worked, listens on 22202.
  bool start();
  // Stops the main-server connector (when start created it) and the server
  // endpoint, joining their threads. Main thread only.
  void stop();

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
};

}  // namespace tapir::deskhub
