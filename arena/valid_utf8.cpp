#include "arena/valid_utf8.h"

#include <cstddef>

namespace tapir::arena {

namespace {

constexpr char replacement[] = "\xEF\xBF\xBD";  // U+FFFD

struct lead_t {
  std::size_t length;  // 0: not a lead byte
  unsigned char second_min;
  unsigned char second_max;
};

// The well-formed byte sequences of the Unicode standard: the lead byte
// fixes the length and the range of the second byte; the later bytes are
// 80..BF.
lead_t lead_of(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing beyond U+10FFFF
  return {0, 0, 0};
}

// Bytes of the sequence starting at text[at] that are well formed so far;
// complete is set when they make a whole character.
std::size_t fitting_bytes(std::string_view text, std::size_t at, bool& complete) {
  const lead_t lead = lead_of(static_cast<unsigned char>(text[at]));
  complete = false;
  if (lead.length == 0) return 1;
  std::size_t n = 1;
  for (; n < lead.length && at + n < text.size(); ++n) {
    const auto b = static_cast<unsigned char>(text[at + n]);
    const unsigned char min = n == 1 ? lead.second_min : 0x80;
    const unsigned char max = n == 1 ? lead.second_max : 0xBF;
    if (b < min || b > max) return n;
  }
  complete = n == lead.length;
  return n;
}

}  // namespace

std::string with_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    bool complete = false;
    const std::size_t n = fitting_bytes(text, at, complete);
    if (complete) {
      out.append(text.data() + at, n);
    } else {
      out += replacement;
    }
    at += n;
  }
  return out;
}

}  // namespace tapir::arena
