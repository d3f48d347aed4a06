/*
 * Runs BEGIN IMMEDIATE, COMMIT and ROLLBACK as one-off statements on a session held by lock_ for
 * the object's whole life. The begin runs in the constructor body, after lock_ is taken. begun_
 * records that the begin succeeded and is cleared by any end, so the destructor's rollback acts at
 * most once.
 */
#include "arena/db/transaction.h"

#include "arena/db/statement.h"

namespace sqlitepp {

transaction::transaction(session& s) : session_(s), lock_(s) {
  begun_ = run("BEGIN IMMEDIATE");
}

transaction::~transaction() { rollback(); }

bool transaction::active() const { return begun_ && session_.in_transaction(); }

bool transaction::commit() {
  if (!active()) {
    if (begun_ && error_.empty()) error_ = "the transaction was rolled back";
    rollback();
    return false;
  }
  if (!run("COMMIT")) {
    rollback();
    return false;
  }
  begun_ = false;
  return true;
}

bool transaction::run(const char* text) {
  statement st(session_);
  st << text;
  st.step();
  if (!st.failed()) return true;
  error_ = st.error();
  error_code_ = st.error_code();
  return false;
}

void transaction::rollback() noexcept {
  if (!begun_) return;
  begun_ = false;
  // A failed statement can make the engine roll the transaction back itself; a second ROLLBACK
  // would then be refused.
  if (!session_.in_transaction()) return;
  try {
    statement st(session_);
    st << "ROLLBACK";
    st.step();
  } catch (...) {
    // An allocation failure leaves the rollback to the connection's close.
  }
}

}  // namespace sqlitepp
