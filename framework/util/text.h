#pragma once

#include <string>

namespace util {

// UTF-8 to wide text (one wchar_t per code point). Text that is not valid
// UTF-8, a sequence cut off at the end included, gives the empty text.
std::wstring utf8_to_wide(const std::string& utf8);

// Wide text to code page 936 (GBK). A text holding any character without a
// code page 936 form gives the empty text, never a text with a gap.
std::string wide_to_gbk(const std::wstring& wide);

// Both are safe to call from several threads at once and never throw.

}  // namespace util
