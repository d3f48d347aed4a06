// The daily reset's deletes in one transaction: one journal and one flush to
// disk for thousands of rows, where a transaction per row costs a flush each.

#include "arena/db/db.h"
#include "arena/db/db_impl.h"
#include "arena/db/transaction.h"
#include "over_watch.pb.h"

namespace tapir {
namespace arena {

bool db_t::delete_reset_rows(const std::vector<std::shared_ptr<::arena::statistics>>& rows) {
  const char* what = "delete reset rows";
  return impl_->logged(what, [&] {
    sqlitepp::transaction tx(impl_->session);
    if (tx.active()) {
      // One statement for the rows, loaded anew for the trim; it is gone
      // before the commit.
      sqlitepp::statement st(impl_->session);
      for (const auto& row : rows) {
        if (!row) continue;
        impl_->delete_statistics_row(st, *row);
        if (!tx.active()) break;
      }
      if (tx.active()) impl_->delete_old_singledata_rows(st);
    }
    if (!tx.commit()) {
      write_log(impl_->log, logger::error,
                "%s error: %s; rolled back, table[usergamestatistics] rows[%d] and "
                "table[singledata] old rows kept",
                what, tx.error(), rows.size());
    }
    return true;
  });
}

}  // namespace arena
}  // namespace tapir
