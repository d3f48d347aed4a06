// The level comes from config/config.ini beside the executable: each case
// runs a copy of a small program in a temp folder with its own file.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

// Exit code of the child: 1 when debug output is on.
std::optional<int> debug_flag_with(const std::optional<std::string>& config) {
  test_support::temp_dir_t dir("tapir-level");
  const std::string exe = test_support::install_copy(std::string(TAPIR_BIN_DIR) + "/logger_child", dir.path());
  if (config) test_support::write_file(dir.file("config/config.ini"), *config);
  test_support::child_process_t child(exe, {"level"}, dir.path(), dir.file("out.txt"));
  return child.wait_exit(std::chrono::seconds(20));
}

TEST(configured_level, only_debug_turns_debug_output_on) {
  struct case_t {
    std::optional<std::string> config;
    int debug;
  } cases[] = {
      {std::nullopt, 0},                 // no configuration file
      {"[other]\nlevel=1\n", 0},         // no log section
      {"[log]\nname=1\n", 0},            // no level key
      {"[log]\r\nlevel=1\r\n", 1},
      {"[log]\nlevel=0\n", 0},
      {"[log]\nlevel=2\n", 0},
      {"[log]\nlevel=6\n", 0},
      {"[log]\nlevel=-1\n", 0},          // 4294967295: low byte 255
      {"[log]\nlevel=257\n", 1},         // low byte 1
      {"[log]\nlevel= 1\n", 1},
      {"[log]\nlevel=1x\n", 1},
      // Not a number, or beyond 32 bits: level 0, and the service starts.
      {"[log]\nlevel=\n", 0},
      {"[log]\nlevel=debug\n", 0},
      {"[log]\nlevel=4294967297\n", 0},
  };
  for (const auto& c : cases) {
    const std::optional<int> code = debug_flag_with(c.config);
    ASSERT_TRUE(code.has_value()) << (c.config ? *c.config : "(none)");
    EXPECT_EQ(*code, c.debug) << (c.config ? *c.config : "(none)");
  }
}

}  // namespace
