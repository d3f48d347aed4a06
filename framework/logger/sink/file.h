#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace logger::sink {

// Raised when the folders of a log file cannot be created (a part of the
// path exists and is not a folder, or creating one fails).
class create_directories_error : public std::filesystem::filesystem_error {
 public:
  create_directories_error(const std::filesystem::path& path, std::error_code ec);
  const char* what() const noexcept override;
};

// One open log file. Lines are appended byte for byte (no line-end
// translation). A file that cannot be opened raises nothing: every write and
// flush on it then does nothing. Not thread-safe: the owner serialises.
class file_t {
 public:
  // Creates the missing folders of path (create_directories_error on
  // failure), then opens the file for appending, creating it if needed.
  explicit file_t(const std::filesystem::path& path);

  file_t(const file_t&) = delete;
  file_t& operator=(const file_t&) = delete;

  void write(const std::string& line);
  // Hands what the stream holds to the system.
  void flush();

  bool is_open() const { return stream_.is_open(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::ofstream stream_;
};

}  // namespace logger::sink
