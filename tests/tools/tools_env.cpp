/*
 * Helpers that find the built tools and the sample folder from build-time directory macros, wait
 * for ports and output, and run mainsrv-dev from a copy installed in the object's own temp folder,
 * with its output collected in output.txt there.
 */
#include "tests/tools/tools_env.h"

#include "tests/support/wait.h"

namespace tools_test {

std::string bin_path(const std::string& name) { return std::string(TAPIR_BIN_DIR) + "/" + name; }

std::string sample_dir() { return std::string(TAPIR_SOURCE_DIR) + "/tools/sample"; }

bool wait_port_free(unsigned short port) {
  return test_support::wait_until([port] { return test_support::port_is_free(port); }, 30s);
}

std::size_t count_of(const std::string& haystack, const std::string& text) {
  std::size_t n = 0;
  // The search resumes after the whole match, so matches never overlap: "aa" in "aaaa" counts 2,
  // not 3.
  for (auto pos = haystack.find(text); pos != std::string::npos;
       pos = haystack.find(text, pos + text.size()))
    ++n;
  return n;
}

mainsrv_t::mainsrv_t(std::vector<std::string> args) {
  // dir_ is declared before process_, so the folder exists here, and on destruction the child goes
  // before its folder does.
  std::string exe = test_support::install_copy(bin_path("mainsrv-dev"), dir_.path());
  process_ = std::make_unique<test_support::child_process_t>(exe, args, dir_.path(),
                                                               dir_.file("output.txt"));
}

bool mainsrv_t::wait_listening() { return test_support::wait_port_open(main_port); }

bool mainsrv_t::wait_output(const std::string& text, std::size_t n,
                            std::chrono::milliseconds timeout) const {
  return test_support::wait_until([&] { return count_of(output(), text) >= n; }, timeout);
}

}  // namespace tools_test
