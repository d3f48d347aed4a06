#pragma once

#include "framework/net/connector.h"

namespace tapir::arena {

// Sends one message to the main server (the connector's send_msg). Callers
// never look at the result.
using send_fn_t = tapir::pb::send_fn_t;

}  // namespace tapir::arena
