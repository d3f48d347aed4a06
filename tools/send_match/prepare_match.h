#pragma once

#include <cstdint>
#include <optional>

#include "protobuf/over_watch.pb.h"

namespace tapir::dev {

// Makes a loaded match look just finished, as a terminal reports it:
// stop_time = now, start_time = now less duration_time minutes (seconds
// since 1970). kills and win, when given, replace the file's figures; with
// fewer kills, continuoues and contribution are capped to what a valid match
// can hold (continuoues <= kills, contribution <= kills * 100).
void prepare_match(arena::match_result& match, std::int64_t now,
                   std::optional<std::uint32_t> kills, std::optional<bool> win);

}  // namespace tapir::dev
