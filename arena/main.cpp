// arena, the game-activity service.

#include <memory>

#include "arena/arena_app.h"
#include "framework/util/crash_report.h"

int main() {
  util::install_crash_report();
  auto app = std::make_unique<tapir::arena::arena_app_t>();
  app->run();
  // Only a failed start comes back here: stop what started and report it.
  app.reset();
  return 1;
}
