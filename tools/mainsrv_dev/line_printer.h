#pragma once

#include <iosfwd>
#include <mutex>
#include <string>

namespace tapir::dev {

// Writes whole lines from many I/O threads without mixing them; each line is
// flushed at once so a pipe or a terminal sees it as it happens.
class line_printer_t {
 public:
  line_printer_t(std::ostream& out, std::ostream& err);

  // One received message, on the output stream.
  void message(const std::string& line);
  // The server's own notices and errors, on the error stream.
  void notice(const std::string& line);

 private:
  std::mutex mutex_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace tapir::dev
