#pragma once

#include "arena/db/db.h"
#include "arena/db/sqlitepp.h"

namespace tapir {
namespace arena {

struct db_t::impl {
  explicit impl(log_callback_t log_fn) : log(std::move(log_fn)) {}

  log_callback_t log;
  sqlitepp::session session;
};

}  // namespace arena
}  // namespace tapir
