#pragma once

#include <cstdint>
#include <memory>

#include "tools/mainsrv_dev/line_printer.h"
#include "tools/mainsrv_dev/samples.h"

namespace tapir::dev {

// The development stand-in for the suite's main server: prints every message
// it receives, feeds a service that announces itself with its sample
// configuration and grants every prize report.
//
//   dev_server_t server(load_samples(dir), printer);
//   if (!server.start(22201)) ...;
//   ... wait for a signal ...
//   server.stop();
class dev_server_t {
 public:
  dev_server_t(samples_t samples, line_printer_t& printer);
  ~dev_server_t();
  dev_server_t(const dev_server_t&) = delete;
  dev_server_t& operator=(const dev_server_t&) = delete;

  // Listens on every local IPv4 address of port; false (printed) when not.
  bool start(std::uint16_t port);
  // Stops accepting and ends the I/O threads; not from a handler.
  void stop();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace tapir::dev
