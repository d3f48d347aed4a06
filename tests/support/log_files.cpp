/*
 * Joins a log folder's files into one string and counts a substring in it.
 */
#include "tests/support/log_files.h"

#include <filesystem>
#include <system_error>

#include "tests/support/temp_dir.h"

namespace test_support {

std::string read_log_folder(const std::string& folder) {
  std::string text;
  std::error_code ec;
  // With the error_code form, a missing folder ends the loop at once instead of throwing; file
  // order is whatever the directory yields.
  for (const auto& f : std::filesystem::directory_iterator(folder, ec))
    text += read_file(f.path().string());
  return text;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Searching again from at + 1 counts overlaps: "aa" in "aaa" gives 2.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace test_support
