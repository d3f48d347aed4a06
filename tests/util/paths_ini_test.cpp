// exe_dir and read_ini_value over real files beside the test program.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <cwchar>
#include <string>

#include "framework/util/ini.h"
#include "framework/util/paths.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(exe_dir, is_the_folder_of_the_running_program_with_a_trailing_slash) {
  const std::string dir = util::exe_dir().string();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(fs::equivalent(dir, TAPIR_BIN_DIR));
  EXPECT_TRUE(fs::exists(dir + "util_test"));
}

// INI files must lie under the executable's folder: each test gets a folder
// of its own there and removes it afterwards.
class read_ini : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = "ini_test_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(util::exe_dir() / folder_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(util::exe_dir() / folder_, ec);
  }
  // Relative name of a file in the test's folder, after writing it.
  std::string file(const std::string& content) {
    const std::string relative = folder_ + "/config.ini";
    test_support::write_file((util::exe_dir() / relative).string(), content);
    return relative;
  }
  std::wstring value(const std::string& relative, const std::wstring& section,
                     const std::wstring& key) {
    return util::read_ini_value(relative, section, key, L"dflt");
  }

  std::string folder_;
};

TEST_F(read_ini, finds_the_key_of_its_section) {
  const std::string f = file(
      "[other]\nlevel=9\n"
      "[log]\r\n"
      "; a comment\r\n"
      "name = two words \r\n"
      "level=1\r\n"
      "expr=a=b\r\n"
      "LEVEL=5\r\n"
      "quoted=\"1\"\r\n"
      "single=' x '\r\n"
      "half=\"1\r\n"
      "mixed=\"1'\r\n"
      "[next]\nlevel=7\n");
  struct case_t {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* expected;
  } cases[] = {
      {L"log", L"level", L"1"},         // the first occurrence in the section
      {L"LOG", L"Level", L"1"},         // names compare without case
      {L"log", L"name", L"two words"},  // blanks around the value trimmed
      {L"log", L"expr", L"a=b"},        // the value runs past a second "="
      {L"log", L"quoted", L"1"},        // a matching pair of quotes is dropped
      {L"log", L"single", L" x "},
      {L"log", L"half", L"\"1"},       // unmatched quotes stay
      {L"log", L"mixed", L"\"1'"},
      {L"other", L"level", L"9"},
      {L"next", L"level", L"7"},
      {L"log", L"missing", L"dflt"},
      {L"absent", L"level", L"dflt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value(f, c.section, c.key), c.expected) << std::string(c.section, c.section + wcslen(c.section));
  }
}

TEST_F(read_ini, missing_file_gives_the_default) {
  EXPECT_EQ(value(folder_ + "/none.ini", L"log", L"level"), L"dflt");
}

TEST_F(read_ini, rooted_name_is_taken_under_the_executables_folder) {
  const std::string f = file("[log]\nlevel=3\n");
  EXPECT_EQ(value("/" + f, L"log", L"level"), L"3");
  EXPECT_EQ(value("//" + f, L"log", L"level"), L"3");
}

TEST_F(read_ini, long_value_is_cut_to_255_characters) {
  const std::string f = file("[s]\nk=" + std::string(300, 'x') + "\n");
  EXPECT_EQ(value(f, L"s", L"k"), std::wstring(255, L'x'));
}

TEST_F(read_ini, utf8_file_with_a_byte_order_mark) {
  const std::string f = file("\xEF\xBB\xBF[s]\nk=\xE4\xB8\xAD\n");
  EXPECT_EQ(value(f, L"s", L"k"), L"\u4e2d");
}

TEST_F(read_ini, empty_value_is_empty_not_the_default) {
  const std::string f = file("[s]\nk=\n");
  EXPECT_EQ(value(f, L"s", L"k"), L"");
}

}  // namespace
