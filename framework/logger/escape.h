#pragma once

// Text that came from a peer must never break a log line: a CR or LF in a
// player's name would otherwise start a line of the peer's own making.

#include <ostream>
#include <string_view>

namespace logger {

// Writes text with every C0 control byte escaped: "\r", "\n", "\t", and
// "\xhh" (two lower-case hex digits) for the others. Every other byte,
// backslash and GBK or UTF-8 bytes included, is written as it is, so
// ordinary text comes out unchanged.
void write_escaped(std::ostream& os, std::string_view text);

}  // namespace logger
