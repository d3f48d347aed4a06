#pragma once

#include <filesystem>
#include <string>

namespace util {

// File version of an executable of this project as dotted text ("1.0.0.1"):
// every program that links this function carries its version as a marker in
// its bytes. Commas become points and blanks are removed. "0.0.0.0" for a file
// without a marker, or one that cannot be read.
std::wstring file_version_string(const std::filesystem::path& module);

}  // namespace util
