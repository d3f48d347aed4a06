/*
 * Defines the wrapper's exception types and a test for whether a result code means another
 * connection holds the database. The wrapper's own two errors use negative codes, which keeps them
 * apart from the engine's non-negative result codes.
 */
#include "arena/db/exception.h"

#include <sqlite3.h>

#include "arena/db/unicode.h"

namespace sqlitepp {

namespace {

constexpr int session_not_open_code = -3;
constexpr int multi_stmt_code = -4;

}  // namespace

exception::exception(int code, const std::string& text) : std::runtime_error(text), code_(code) {}

exception::~exception() = default;

bool held_by_another(int code) noexcept {
  // Extended codes keep the primary code in the low byte: 517 & 0xff is 5, which is SQLITE_BUSY.
  // The code > 0 test rules out the wrapper's negative codes.
  const int primary = code & 0xff;
  return code > 0 && (primary == SQLITE_BUSY || primary == SQLITE_LOCKED);
}

session_not_open::session_not_open()
    : exception(session_not_open_code, wide_to_utf8(u"session not open")) {}

session_not_open::~session_not_open() = default;

multi_stmt_not_supported::multi_stmt_not_supported()
    : exception(multi_stmt_code, wide_to_utf8(u"only one statement is supported")) {}

multi_stmt_not_supported::~multi_stmt_not_supported() = default;

}  // namespace sqlitepp
