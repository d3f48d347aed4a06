/*
 * Holds one mutex across both streams, so a message line and a notice line never interleave, even
 * though they are written to different streams.
 */
#include "tools/mainsrv_dev/line_printer.h"

#include <ostream>

namespace tapir::dev {

line_printer_t::line_printer_t(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

void line_printer_t::message(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  out_ << line << '\n' << std::flush;
}

void line_printer_t::notice(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  err_ << "mainsrv-dev: " << line << '\n' << std::flush;
}

}  // namespace tapir::dev
