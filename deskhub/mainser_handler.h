#pragma once

#include <functional>
#include <memory>

#include "common.pb.h"
#include "framework/logger/level.h"
#include "framework/pb/message_ptr.h"

namespace tapir::deskhub {

class relay_data_t;

// Sends a message to every local session registered under a type.
using forward_fn_t = std::function<void(remote_session_type, const tapir::pb::message_ptr_t&)>;

// The relay's connection to the main server ("core server connector" to
// 127.0.0.1:22201): logs in as a console, keeps what consoles must see in
// the state cache and passes the main server's messages on to the local
// sessions through the forward function.
//
//   mainser_handler_t main(&data, log);
//   main.set_forward(fn);          // before start
//   if (!main.start()) ...;        // first connect, 5 s at most
//   main.send_to_main(msg);        // any thread
//   main.stop();                   // after a failed start only
class mainser_handler_t {
 public:
  // relay_data is not owned and must outlive this object.
  // debug_enabled (may be empty) tells the connector whether its
  // per-message debug lines are wanted.
  mainser_handler_t(relay_data_t* relay_data, log_callback_t log,
                    std::function<bool()> debug_enabled = {});
  ~mainser_handler_t();
  mainser_handler_t(const mainser_handler_t&) = delete;
  mainser_handler_t& operator=(const mainser_handler_t&) = delete;

  void set_forward(forward_fn_t forward);
  // Creates the connector, registers its handlers and makes the first
  // connect; its result.
  bool start();
  // Through the connector (debug line "send_msg:%s"); false when there is no
  // connector yet or encoding failed.
  bool send_to_main(const tapir::pb::message_ptr_t& message);
  // Stops the connector when start created one.
  void stop();

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
};

}  // namespace tapir::deskhub
