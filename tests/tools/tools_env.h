#pragma once

// Running the development tools as processes, from copies in a temp folder.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace tools_test {

using namespace std::chrono_literals;

constexpr unsigned short main_port = 22201;
constexpr unsigned short arena_port = 15501;

std::string bin_path(const std::string& name);
std::string sample_dir();

// Waits until nothing listens on the port (another run may still hold it).
bool wait_port_free(unsigned short port);

// How many times text occurs in haystack.
std::size_t count_of(const std::string& haystack, const std::string& text);

// mainsrv-dev run from a copy in its own temp folder; stdout and stderr go
// to one file. Stopped (and reaped) with the object.
class mainsrv_t {
 public:
  explicit mainsrv_t(std::vector<std::string> args = {"--samples", sample_dir()});

  // True once it listens on main_port.
  bool wait_listening();
  std::string output() const { return process_->output(); }
  // True once text occurs at least n times in the output.
  bool wait_output(const std::string& text, std::size_t n = 1,
                   std::chrono::milliseconds timeout = 10s) const;
  test_support::child_process_t& process() { return *process_; }

 private:
  test_support::temp_dir_t dir_{"mainsrv-dev"};
  std::unique_ptr<test_support::child_process_t> process_;
};

}  // namespace tools_test
