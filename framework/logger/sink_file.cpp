/*
 * Makes the log file's missing folders or throws, then opens the file for binary appending; write
 * and flush go straight to the stream.
 */
#include "framework/logger/sink/file.h"

#include <system_error>

namespace logger::sink {

create_directories_error::create_directories_error(const std::filesystem::path& path,
                                                   std::error_code ec)
    : std::filesystem::filesystem_error("create_directories(p): invalid argument", path, ec) {}

// Gives the same fixed text as the base message, whatever path or code was passed.
const char* create_directories_error::what() const noexcept {
  return "create_directories(p): invalid argument";
}

file_t::file_t(const std::filesystem::path& path) : path_(path) {
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A clear ec is not enough; folder must also be a folder afterwards. Without an ec,
    // not_a_directory is reported.
    if (ec || !std::filesystem::is_directory(folder)) {
      throw create_directories_error(folder, ec ? ec : std::make_error_code(std::errc::not_a_directory));
    }
  }
  // Binary: lines keep exactly the line end they were handed with.
  stream_.open(path, std::ios::out | std::ios::app | std::ios::binary);
}

void file_t::write(const std::string& line) {
  // A failed open leaves the stream failed, so this then writes nothing.
  stream_.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void file_t::flush() { stream_.flush(); }

}  // namespace logger::sink
