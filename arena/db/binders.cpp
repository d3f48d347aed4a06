#include "arena/db/binders.h"

#include <sqlite3.h>

#include "arena/db/session.h"
#include "arena/db/statement.h"

namespace sqlitepp {

into_binder::~into_binder() = default;
use_binder::~use_binder() = default;

namespace detail {

namespace {

// A column read reports its failure (a missing column, no memory) only
// through the connection's error code.
void check_connection(statement& st) {
  const session& s = st.owner();
  s.check(s.connection() != nullptr ? sqlite3_errcode(s.connection()) : SQLITE_MISUSE);
}

}  // namespace

void bind_int64(statement& st, int position, std::int64_t value) {
  st.owner().check(sqlite3_bind_int64(st.handle(), position, value));
}

void bind_text(statement& st, int position, const std::string& value) {
  // No data pointer for an empty text: the parameter becomes NULL.
  const char* data = value.empty() ? nullptr : value.data();
  st.owner().check(sqlite3_bind_text(st.handle(), position, data,
                                     static_cast<int>(value.size()), SQLITE_TRANSIENT));
}

std::int32_t column_int32(statement& st, int position) {
  std::int32_t value = sqlite3_column_int(st.handle(), position);
  check_connection(st);
  return value;
}

std::int64_t column_int64(statement& st, int position) {
  std::int64_t value = sqlite3_column_int64(st.handle(), position);
  check_connection(st);
  return value;
}

void column_text(statement& st, int position, std::string& out) {
  const unsigned char* text = sqlite3_column_text(st.handle(), position);
  check_connection(st);
  if (text == nullptr) {
    out.clear();
  } else {
    out.assign(reinterpret_cast<const char*>(text));
  }
}

}  // namespace detail

}  // namespace sqlitepp
