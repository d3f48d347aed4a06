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

db_t::db_t(log_callback_t log, std::size_t kept_limit)
    : impl_(std::make_unique<impl>(std::move(log), kept_limit)) {}

db_t::~db_t() = default;

void db_t::start_kept_writes() {
  // A statement waiting in the engine holds the connection, and with it
  // every other thread's statement: the waits move out of the engine.
  impl_->session.set_busy_timeout(std::chrono::milliseconds(0));
  impl_->keeping = true;
  impl_->kept.start();
}

void db_t::stop_kept_writes() {
  if (!impl_->keeping.exchange(false)) return;
  impl_->session.set_busy_timeout(kept_writes_stop_wait);
  impl_->kept.stop();
  impl_->session.set_busy_timeout(db_busy_timeout);
}

std::size_t db_t::kept_writes() const { return impl_->kept.size(); }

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
