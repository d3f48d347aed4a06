#pragma once

#include <memory>

#include "console.pb.h"

namespace tapir::deskhub {

// A copy of msg whose sys_time is now, in seconds since 1970-01-01 UTC; the
// received message stays as it came.
std::shared_ptr<console::realtime_msg> stamp_realtime(const console::realtime_msg& msg);

}  // namespace tapir::deskhub
