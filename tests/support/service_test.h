#pragma once

// A test that runs one of the services as a child process: a copy of its
// executable in the test's own temp folder (the service finds its config
// and log folders beside it), its output in output.txt there.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/log_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace test_support {

class service_test_t : public ::testing::Test {
 protected:
  // service: the executable's name in the build's bin folder; port: the one
  // it listens on, which must be free before the test.
  service_test_t(std::string service, unsigned short port, const std::string& dir_prefix)
      : dir_(dir_prefix), service_(std::move(service)), port_(port) {}

  void SetUp() override {
    ASSERT_TRUE(port_is_free(port_)) << "port " << port_ << " in use";
    exe_ = install_copy(std::string(TAPIR_BIN_DIR) + "/" + service_, dir_.path());
  }

  // In an address or undefined-behaviour sanitizer build the service's own
  // faults show on its output. (Thread sanitizer reports are not checked:
  // glibc's time-zone lock is invisible to it, so every concurrent mktime is
  // reported.) A fixture that keeps the process stops it before this.
  void TearDown() override {
    const std::string output = read_file(dir_.file("output.txt"));
    EXPECT_EQ(output.find("ERROR: AddressSanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error:"), std::string::npos) << output;
  }

  std::unique_ptr<child_process_t> start_service() {
    return std::make_unique<child_process_t>(exe_, std::vector<std::string>{}, dir_.path(),
                                             dir_.file("output.txt"));
  }

  // Every daily log file's content.
  std::string log_text() const { return read_log_folder(dir_.file("log")); }

  temp_dir_t dir_;
  std::string exe_;

 private:
  std::string service_;
  unsigned short port_;
};

}  // namespace test_support
