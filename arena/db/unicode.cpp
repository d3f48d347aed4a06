/*
 * Converts zero-terminated UTF-16 to UTF-8 one code unit at a time: a high surrogate followed by a
 * low one becomes a single code point, and any other unit is encoded alone. append_utf8 picks one
 * to four bytes by the code point's range: below 0x80, below 0x800, below 0x10000, or above.
 */
#include "arena/db/unicode.h"

#include <stdexcept>

namespace sqlitepp {

namespace {

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string wide_to_utf8(const char16_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char16_t* p = text; *p != 0; ++p) {
    char32_t unit = *p;
    if (is_high_surrogate(unit)) {
      // At the end of the text p[1] is the terminator, which is no low surrogate, so a trailing
      // high surrogate raises.
      char32_t low = p[1];
      if (!is_low_surrogate(low)) {
        throw std::runtime_error("unicode: utf16 high surrogate found without low surrogate");
      }
      ++p;
      // 0xD83D then 0xDE00: (0x3D << 10) + 0x200 + 0x10000 = 0x1F600, written as four bytes.
      append_utf8(out, ((unit - 0xD800) << 10) + (low - 0xDC00) + 0x10000);
    } else if (is_low_surrogate(unit)) {
      throw std::runtime_error("unicode: utf16 low surrogate found without high surrogate");
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace sqlitepp
