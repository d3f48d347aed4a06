#pragma once

// The three notices of a granted prize, each for the main server to route by
// its default session_type: the console's realtime message, the terminals'
// instant-message broadcast (GBK text) and the main server's reward record.
// Inputs are UTF-8: the computer's name, the activity's name, the prize's name.

#include <memory>
#include <string>

#include "console.pb.h"
#include "core.pb.h"

namespace tapir::arena {

// "[<computer>]号机在[<activity>]活动中获得了奖品[<prize>]，请派发奖品", UTF-8; no
// sys_time (the console relay stamps it).
std::shared_ptr<console::realtime_msg> make_realtime_msg(const std::string& computer,
                                                         const std::string& activity,
                                                         const std::string& prize);

// client_id "[公告]" and content "恭喜[<computer>]号机的顾客在[<activity>]活动中获得了[<prize>]",
// both GBK; an input without a GBK form stands as the empty text. to_id
// "all", time now in seconds.
std::shared_ptr<core::im_broadcast> make_im_broadcast(const std::string& computer,
                                                      const std::string& activity,
                                                      const std::string& prize);

// The three inputs unchanged (UTF-8), time now in seconds.
std::shared_ptr<core::rewards_msg> make_rewards_msg(const std::string& computer,
                                                    const std::string& activity,
                                                    const std::string& prize);

}  // namespace tapir::arena
