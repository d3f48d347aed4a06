#pragma once

// What both message endpoints keep: their log, name, handler table, the
// cache that creates received messages, and their transport, whose errors
// are logged as "<kind>[<name>] error[<text>]".

#include <string>
#include <system_error>
#include <utility>

#include "framework/logger/level.h"
#include "framework/logger/write_log.h"
#include "framework/net/callbacks.h"
#include "framework/pb/codec.h"
#include "framework/pb/handler_table.h"
#include "framework/pb/prototype_cache.h"

namespace tapir::pb {

template <typename Transport>
struct endpoint_state_t {
  endpoint_state_t(const char* kind, std::string name_, log_callback_t log_,
                   network::debug_enabled_fn_t debug_, handler_table_t* table_)
      : log(std::move(log_)),
        debug_enabled(std::move(debug_)),
        name(std::move(name_)),
        transport(
            [this, kind](const std::error_code& ec) {
              logger::write_log(log, logger::error, "%s[%s] error[%s]", kind, name, ec.message());
            },
            frame_header_size, frame_length_from_header),
        table(table_) {}

  // Debug lines (and the text they carry) are built unless the owner said
  // debug output is off.
  bool debug_wanted() const { return !debug_enabled || debug_enabled(); }

  log_callback_t log;
  network::debug_enabled_fn_t debug_enabled;
  std::string name;
  std::uint16_t port = 0;
  // Received frames create their messages through it, from every I/O
  // thread; declared before the transport so it outlives the transport's threads.
  prototype_cache_t prototypes;
  Transport transport;
  handler_table_t* table;
};

}  // namespace tapir::pb
