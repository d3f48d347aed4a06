/*
 * Builds a statement from the gathered parts, steps it once and discards it.
 */
#include "arena/db/one_shot.h"

#include "arena/db/exception.h"
#include "arena/db/session.h"
#include "arena/db/statement.h"

namespace sqlitepp {

one_shot::one_shot(session& s) : session_(s) {}

void one_shot::execute() {
  if (!session_.is_open()) throw session_not_open();
  statement st(session_);
  st.load(parts_);
  st.step();
}

}  // namespace sqlitepp
