// file_version_string over the test program itself and over made-up files.

#include <gtest/gtest.h>

#include <string>

#include "framework/util/version.h"
#include "tests/support/temp_dir.h"

namespace {

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The marker's prefix, assembled at run time so that this program's own
// bytes never hold a second, made-up marker.
std::string marker(const std::string& version) {
  std::string prefix = "TAPIR_FILE_VERSION#";
  volatile char eq = '=';
  prefix.back() = eq;
  return prefix + version + std::string(1, '\0');
}

TEST(file_version_string, of_this_program_is_the_project_version) {
  EXPECT_EQ(util::file_version_string(std::string(TAPIR_BIN_DIR) + "/util_test"),
            widen(TAPIR_VERSION_STRING));
}

TEST(file_version_string, commas_become_points_and_blanks_go) {
  test_support::temp_dir_t dir;
  struct case_t {
    std::string bytes;
    const wchar_t* expected;
  } cases[] = {
      {"junk" + marker("4, 1, 1, 8") + "more", L"4.1.1.8"},
      {marker("1, 0, 0, 1"), L"1.0.0.1"},
      {marker("2.3.4.5"), L"2.3.4.5"},
      // A prefix followed by no version text is no marker; the next one is.
      {marker("") + marker("x1") + marker("7,0,0,2"), L"7.0.0.2"},
      {"no marker at all", L"0.0.0.0"},
      {"", L"0.0.0.0"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = dir.file("f" + std::to_string(i++));
    test_support::write_file(path, c.bytes);
    EXPECT_EQ(util::file_version_string(path), c.expected) << path;
  }
}

TEST(file_version_string, marker_across_the_read_chunks_is_found) {
  test_support::temp_dir_t dir;
  const std::string m = marker("3, 2, 1, 0");
  // The reader works in 1 MiB chunks: place the marker across the border.
  for (std::size_t before : {std::size_t{(1u << 20) - 5}, std::size_t{(1u << 20) - m.size() + 1}}) {
    const std::string path = dir.file("big" + std::to_string(before));
    test_support::write_file(path, std::string(before, 'z') + m + std::string(100, 'z'));
    EXPECT_EQ(util::file_version_string(path), L"3.2.1.0") << before;
  }
}

TEST(file_version_string, missing_file_gives_zeros) {
  EXPECT_EQ(util::file_version_string("/nonexistent/tapir/none.exe"), L"0.0.0.0");
}

}  // namespace
