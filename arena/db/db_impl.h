#pragma once

#include <cstdint>
#include <exception>

#include "arena/db/db.h"
#include "arena/db/sqlitepp.h"
#include "framework/logger/write_log.h"

namespace tapir {
namespace arena {

struct db_t::impl {
  explicit impl(log_callback_t log_fn) : log(std::move(log_fn)) {}

  // Runs op and returns its result. An exception that reaches it is logged
  // as "<what> error: <text>" and makes the result false.
  template <typename Op>
  bool logged(const char* what, Op&& op) {
    try {
      return op();
    } catch (const std::exception& e) {
      write_log(log, logger::error, "%s error: %s", what, e.what());
      return false;
    }
  }

  // Steps an insert and gives the new row's id; false, with rowid left
  // alone, when the engine refused the row.
  bool insert_row(sqlitepp::statement& st, std::int64_t& rowid);

  log_callback_t log;
  sqlitepp::session session;
};

}  // namespace arena
}  // namespace tapir
