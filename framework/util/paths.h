#pragma once

#include <filesystem>

namespace util {

// Folder of the running executable, ending in "/". Every file the services
// read or write lies under it.
std::filesystem::path exe_dir();

}  // namespace util
