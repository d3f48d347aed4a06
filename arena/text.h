#pragma once

// arena's log lines are code page 936 text; its sources are UTF-8. These turn
// a UTF-8 text into GBK once, for log formats and for names put into lines.

#include <string>

namespace tapir::arena {

// UTF-8 to GBK; empty when the text is not valid UTF-8 or leaves GBK.
std::string to_gbk(const std::string& utf8);

}  // namespace tapir::arena

// A GBK copy of a UTF-8 log format, made once per call site.
#define ARENA_GBK(utf8_literal)                                           \
  ([]() -> const char* {                                                  \
    static const std::string converted = ::tapir::arena::to_gbk(utf8_literal); \
    return converted.c_str();                                             \
  }())
