/*
 * Used by the router, which forwards the stamped copy to the target sessions and leaves the
 * received message alone.
 */
#include "deskhub/stamp_realtime.h"

#include <chrono>

namespace tapir::deskhub {

std::shared_ptr<console::realtime_msg> stamp_realtime(const console::realtime_msg& msg) {
  auto copy = std::make_shared<console::realtime_msg>();
  copy->CopyFrom(msg);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // duration_cast truncates, so 12.9 seconds after the epoch becomes 12.
  copy->set_sys_time(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  return copy;
}

}  // namespace tapir::deskhub
