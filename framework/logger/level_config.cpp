/*
 * Reads the log level from the ini file and parses it by hand, character by character, so any text
 * yields a level and nothing throws.
 */
#include <cstdint>
#include <cwctype>
#include <limits>

#include "framework/logger/logger.h"
#include "framework/util/ini.h"

namespace logger {

level_t parse_level(const std::wstring& text) {
  std::size_t i = 0;
  while (i < text.size() && std::iswspace(static_cast<std::wint_t>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  // The level is a 32-bit unsigned number; a longer one is refused.
  constexpr std::uint64_t max_value = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t value = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    digits = true;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - L'0');
    // Checked after every digit, so "4294967296" returns trace before value can grow further.
    if (value > max_value) return trace;
  }
  if (!digits) return trace;
  auto number = static_cast<std::uint32_t>(value);
  if (negative) number = 0u - number;  // "-1" is 4294967295
  // Only the low byte survives: "-1" gives 255 and "300" gives 44, and neither is a named level.
  return static_cast<level_t>(number & 0xFFu);
}

level_t configured_level() {
  return parse_level(util::read_ini_value("config/config.ini", L"log", L"level", L"0"));
}

}  // namespace logger
