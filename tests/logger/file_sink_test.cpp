// One log file: folders made on the way, lines appended byte for byte.

#include "framework/logger/sink/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;

TEST(file_sink, creates_missing_folders_and_appends_bytes_unchanged) {
  test_support::temp_dir_t dir;
  const fs::path path = fs::path(dir.path()) / "a" / "b" / "x.log";
  {
    logger::sink::file_t file(path);
    EXPECT_TRUE(fs::is_directory(path.parent_path()));
    EXPECT_TRUE(fs::exists(path));
    file.write("one\r\n");
    file.write("two \xD6\xD0\r\n");
  }
  {
    logger::sink::file_t again(path);
    again.write("three\n");
  }
  // Exactly one CR before each LF that had one: no line-end translation.
  EXPECT_EQ(read_file(path.string()), "one\r\ntwo \xD6\xD0\r\nthree\n");
}

TEST(file_sink, flush_hands_the_lines_to_the_system) {
  test_support::temp_dir_t dir;
  const std::string path = dir.file("f.log");
  logger::sink::file_t file(path);
  file.write("line\r\n");
  file.flush();
  EXPECT_EQ(read_file(path), "line\r\n");
}

TEST(file_sink, folder_that_is_a_plain_file_fails_with_the_known_text) {
  test_support::temp_dir_t dir;
  test_support::write_file(dir.file("log"), "not a folder");
  for (const fs::path& path : {fs::path(dir.file("log/x.log")), fs::path(dir.file("log/deeper/x.log"))}) {
    try {
      logger::sink::file_t file(path);
      ADD_FAILURE() << "no error for " << path;
    } catch (const fs::filesystem_error& e) {
      EXPECT_STREQ(e.what(), "create_directories(p): invalid argument");
    }
  }
}

TEST(file_sink, file_that_cannot_be_opened_drops_lines_silently) {
  test_support::temp_dir_t dir;
  // A folder where the file should be: the open fails, nothing is raised.
  fs::create_directories(dir.file("taken.log"));
  logger::sink::file_t file(dir.file("taken.log"));
  EXPECT_FALSE(file.is_open());
  EXPECT_NO_THROW(file.write("lost\r\n"));
  EXPECT_NO_THROW(file.flush());
}

}  // namespace
