// mainsrv-dev: a development stand-in for the suite's main server, which is
// not part of this project. See usage_text() for the options.

#include <signal.h>

#include <exception>
#include <iostream>

#include "tools/mainsrv_dev/dev_server.h"
#include "tools/mainsrv_dev/line_printer.h"
#include "tools/mainsrv_dev/options.h"
#include "tools/mainsrv_dev/samples.h"

int main(int argc, char** argv) {
  using namespace tapir::dev;

  options_t options;
  try {
    options = parse_options(argc, argv);
  } catch (const usage_error& e) {
    std::cerr << "mainsrv-dev: " << e.what() << "\n" << usage_text();
    return 2;
  }
  if (options.help) {
    std::cout << usage_text();
    return 0;
  }

  samples_t samples;
  try {
    samples = load_samples(options.samples);
  } catch (const std::exception& e) {
    std::cerr << "mainsrv-dev: bad sample: " << e.what() << std::endl;
    return 1;
  }

  // Block the stop signals before any I/O thread exists, so every thread
  // inherits the mask and only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  line_printer_t printer(std::cout, std::cerr);
  dev_server_t server(std::move(samples), printer);
  if (!server.start(options.port)) {
    printer.notice("cannot listen on port " + std::to_string(options.port));
    return 1;
  }
  printer.notice("listening on port " + std::to_string(options.port) + ", samples from " +
                 options.samples);

  int received = 0;
  sigwait(&stop_signals, &received);
  printer.notice("stopping");
  server.stop();
  return 0;
}
