#include "framework/util/ini.h"

#include <fstream>

#include "framework/util/paths.h"
#include "framework/util/text.h"

namespace util {

namespace {

// Longest value handed back: the INI files were written for readers with a
// 256-character buffer, terminator included.
constexpr std::size_t max_value_length = 255;

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

std::wstring trim(const std::wstring& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

wchar_t ascii_lower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c; }

// A value in a matching pair of quotes comes back without them, as the
// Windows reader the files were written for does.
std::wstring unquote(const std::wstring& value) {
  if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

bool same_name(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::wstring read_ini_value(const std::filesystem::path& file,
                            const std::wstring& section,
                            const std::wstring& key,
                            const std::wstring& default_value) {
  // The file always lies under the executable's folder.
  std::ifstream in(exe_dir() / file.relative_path(), std::ios::binary);
  if (!in) return default_value;

  const std::wstring wanted_section = trim(section);
  const std::wstring wanted_key = trim(key);
  bool in_section = false;
  bool first_line = true;
  std::string raw;
  while (std::getline(in, raw)) {
    if (first_line && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
    first_line = false;

    // A line that is not UTF-8 cannot hold a name we look for.
    std::wstring line = trim(utf8_to_wide(raw));
    if (line.empty()) continue;

    if (line.front() == L'[') {
      std::size_t close = line.find(L']');
      if (close == std::wstring::npos) continue;
      in_section = same_name(trim(line.substr(1, close - 1)), wanted_section);
      continue;
    }
    if (!in_section) continue;

    std::size_t eq = line.find(L'=');
    if (eq == std::wstring::npos) continue;
    if (!same_name(trim(line.substr(0, eq)), wanted_key)) continue;
    std::wstring value = unquote(trim(line.substr(eq + 1)));
    if (value.size() > max_value_length) value.resize(max_value_length);
    return value;
  }
  return default_value;
}

}  // namespace util
