#pragma once

#include <cstddef>
#include <string>

namespace test_support {

// Every file in a service's log folder, one after another (the daily files
// of a run that crossed midnight included); empty when there is no folder.
std::string read_log_folder(const std::string& folder);

// How often what stands in text, overlapping places counted.
std::size_t occurrences(const std::string& text, const std::string& what);

}  // namespace test_support
