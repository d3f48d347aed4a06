#pragma once

#include <filesystem>
#include <string>

namespace util {

// One value of an INI file under the executable's folder ("config/config.ini";
// a root or leading separators in `file` are dropped). Section and key names
// compare without regard to ASCII case; blanks around names and values are
// trimmed, and a value in a matching pair of quotes loses them. A missing file, section or key gives `default_value`; a value
// longer than 255 characters comes back cut to 255. The file is UTF-8.
std::wstring read_ini_value(const std::filesystem::path& file,
                            const std::wstring& section,
                            const std::wstring& key,
                            const std::wstring& default_value);

}  // namespace util
