#pragma once

// The messages one match sends, held while the worker stores and judges it
// and sent together when it is done: by then the match row and the
// statistics they report are stored, and each connection gets them, in the
// order they were added, in one gathered write. Also when an exception cuts
// the match short: what was added until then still goes out.
//
//   match_outbox_t outbox(send, log);
//   outbox.add(notify);                 // held
//   ...
//   outbox.send_all();                  // or leave the scope

#include <memory>

#include "arena/send_fn.h"
#include "framework/logger/level.h"
#include "framework/pb/message_ptr.h"

namespace tapir::arena {

class match_outbox_t {
 public:
  // send takes each message in turn; log gets a send's exception.
  match_outbox_t(send_fn_t send, log_callback_t log);
  // Sends what is still held.
  ~match_outbox_t();
  match_outbox_t(const match_outbox_t&) = delete;
  match_outbox_t& operator=(const match_outbox_t&) = delete;

  // Holds a message; it must not change any more.
  void add(tapir::pb::message_ptr_t message);
  // Sends every held message in order, in one write batch. A send that
  // throws is logged and the rest still go.
  void send_all();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace tapir::arena
