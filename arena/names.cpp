/*
 * Looks up the display names of style and mode codes, giving an empty string for a code without a
 * name.
 */
#include "arena/names.h"

namespace tapir::arena {

const std::map<std::int32_t, std::string> style_names = {
    {0, "杀敌"}, {1, "伤害量"}, {2, "胜场"}, {3, "连胜"}, {4, "全场最佳"}, {5, "游戏时长"}, {6, "连跪"},
};

const std::map<std::int32_t, std::string> mode_names = {
    {0, "人机"},
    {1, "快速匹配"},
    {2, "排位赛"},
};

namespace {

std::string lookup(const std::map<std::int32_t, std::string>& names, std::int64_t key) {
  // Rejected before the cast, so a key such as 2^32 + 1 cannot wrap to 1 and take that code's
  // name.
  if (key < INT32_MIN || key > INT32_MAX) return std::string();
  auto it = names.find(static_cast<std::int32_t>(key));
  return it == names.end() ? std::string() : it->second;
}

}  // namespace

std::string style_name(std::int64_t style) { return lookup(style_names, style); }
std::string mode_name(std::int64_t mode) { return lookup(mode_names, mode); }

const char* const history_data_path = "config/arena_user_history_data.dat";

}  // namespace tapir::arena
