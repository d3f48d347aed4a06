#pragma once

// Display names (UTF-8) of the activity styles and the match modes, and the
// history file's place beside the executable.

#include <cstdint>
#include <map>
#include <string>

namespace tapir::arena {

// arena.info.activily_style -> name.
extern const std::map<std::int32_t, std::string> style_names;
// arena.singledata.pvp_type -> name (invalid has none).
extern const std::map<std::int32_t, std::string> mode_names;

// The empty text for a value without a name.
std::string style_name(std::int64_t style);
std::string mode_name(std::int64_t mode);

// Relative to the executable's folder.
extern const char* const history_data_path;

}  // namespace tapir::arena
