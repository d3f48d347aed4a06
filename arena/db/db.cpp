#include "arena/db/db.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "arena/db/db_impl.h"
#include "arena/db/db_schema.h"
#include "framework/logger/write_log.h"

namespace tapir {
namespace arena {

namespace {

// The engine opens existing files only; a first start makes an empty one
// (and its folder, which a fresh installation may lack). Failures show up
// as the open's own error.
void create_if_missing(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return;
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::ofstream file(path, std::ios::binary | std::ios::app);
}

}  // namespace

bool db_t::impl::insert_row(sqlitepp::statement& st, std::int64_t& rowid) {
  // No other thread's insert may come between this row and its id.
  sqlitepp::connection_lock lock(session);
  st.step();
  // After a refused insert the connection's last rowid is another row's:
  // 0 (no row) is reported instead.
  rowid = st.failed() ? 0 : session.last_insert_rowid();
  return !st.failed();
}

db_t::db_t(log_callback_t log) : impl_(std::make_unique<impl>(std::move(log))) {}

db_t::~db_t() = default;

bool db_t::open(const std::string& path) {
  create_if_missing(path);
  impl_->drop_kept();
  try {
    impl_->session.open(path);
    impl_->session.set_busy_timeout(db_busy_timeout);
  } catch (const std::exception& e) {
    write_log(impl_->log, logger::error, "%s", e.what());
    return false;
  }
  for (const char* text : schema::texts) exec_once(text);
  return true;
}

bool db_t::exec_once(const std::string& text) {
  try {
    (sqlitepp::one_shot(impl_->session) << text).execute();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace arena
}  // namespace tapir
