#include <memory>

#include "deskhub/relay_app.h"
#include "framework/util/crash_report.h"

int main() {
  util::install_crash_report();
  auto app = std::make_unique<tapir::deskhub::relay_app_t>();
  // run returns only when the start failed.
  app->run();
  app->stop();
  app.reset();
  // Whoever started the relay must see that it is not running.
  return 1;
}
