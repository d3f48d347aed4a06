/*
 * Creates and removes a temp folder for each test, and copies, reads and writes whole files in it.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace test_support {

temp_dir_t::temp_dir_t(const std::string& prefix) {
  // mkdtemp replaces the trailing six X's with unique characters and creates the folder.
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp writes into its argument, so it gets a writable, null-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

temp_dir_t::~temp_dir_t() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

std::string install_copy(const std::string& executable, const std::string& dir) {
  fs::path target = fs::path(dir) / fs::path(executable).filename();
  // Overwriting lets the same folder take a copy again; any other failure throws.
  fs::copy_file(executable, target, fs::copy_options::overwrite_existing);
  return target.string();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that could not be opened yields an empty string.
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  // trunc replaces any earlier content.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace test_support
