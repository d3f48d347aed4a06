#pragma once

#include <string>

namespace test_support {

// A fresh folder under the system's temp folder, removed with everything in
// it when the object goes away.
class temp_dir_t {
 public:
  explicit temp_dir_t(const std::string& prefix = "tapir");
  ~temp_dir_t();
  temp_dir_t(const temp_dir_t&) = delete;
  temp_dir_t& operator=(const temp_dir_t&) = delete;

  // The folder's path, without a trailing "/".
  const std::string& path() const { return path_; }
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Copies an executable into dir (keeping its mode) and returns the copy's
// path. The services find their config and log folders beside their own
// executable, so a test runs a copy from its own temp folder.
std::string install_copy(const std::string& executable, const std::string& dir);

// Whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

}  // namespace test_support
