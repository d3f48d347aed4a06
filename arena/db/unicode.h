#pragma once

#include <string>

namespace sqlitepp {

// UTF-8 form of a zero-terminated UTF-16 text; a null pointer gives "".
// A broken surrogate pair raises std::runtime_error.
std::string wide_to_utf8(const char16_t* text);

}  // namespace sqlitepp
