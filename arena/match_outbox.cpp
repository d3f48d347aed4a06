/*
 * Holds messages in a vector behind the impl and passes them to the send callback in insertion
 * order, on send_all or when the destructor runs.
 */
#include "arena/match_outbox.h"

#include <exception>
#include <utility>
#include <vector>

#include "framework/logger/write_log.h"
#include "framework/net/write_batch.h"

namespace tapir::arena {

struct match_outbox_t::impl {
  send_fn_t send;
  log_callback_t log;
  std::vector<tapir::pb::message_ptr_t> held;
};

match_outbox_t::match_outbox_t(send_fn_t send, log_callback_t log)
    : impl_(std::make_unique<impl>(impl{std::move(send), std::move(log), {}})) {}

match_outbox_t::~match_outbox_t() { send_all(); }

void match_outbox_t::add(tapir::pb::message_ptr_t message) {
  impl_->held.push_back(std::move(message));
}

void match_outbox_t::send_all() {
  std::vector<tapir::pb::message_ptr_t> held;
  // Swapped out before any send, so a second send_all or the destructor finds the list empty and
  // each message is sent at most once.
  held.swap(impl_->held);
  network::write_batch_t batch;
  for (const auto& message : held) {
    try {
      impl_->send(message);
    } catch (const std::exception& e) {
      // Also runs while an exception leaves the match: none may leave here.
      write_log(impl_->log, logger::error, "%s", e.what());
    }
  }
}

}  // namespace tapir::arena
