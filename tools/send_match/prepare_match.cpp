/*
 * Adjusts a loaded match just before it is sent: first the optional kills and result overrides,
 * then both times anchored to now.
 */
#include "tools/send_match/prepare_match.h"

#include <algorithm>

namespace tapir::dev {

void prepare_match(arena::match_result& match, std::int64_t now,
                   std::optional<std::uint32_t> kills, std::optional<bool> win) {
  arena::singledata& data = *match.mutable_data();
  if (kills) {
    data.set_kills(*kills);
    if (data.continuoues() > *kills) data.set_continuoues(*kills);
    // Widened to 64 bits before multiplying, so the cap for 0xffffffff kills cannot overflow. For
    // 3 kills the cap is 300.
    std::uint64_t most = static_cast<std::uint64_t>(*kills) * 100;
    if (data.contribution() > most) data.set_contribution(most);
  }
  if (win) data.set_state_info(*win ? arena::singledata::win : arena::singledata::fail);
  // duration_time is in minutes.
  data.set_start_time(now - static_cast<std::int64_t>(data.duration_time()) * 60);
  data.set_stop_time(now);
}

}  // namespace tapir::dev
