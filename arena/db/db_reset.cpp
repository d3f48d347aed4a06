// The daily reset's deletes in one transaction: one journal and one flush to
// disk for thousands of rows, where a transaction per row costs a flush each.

#include "arena/db/db.h"
#include "arena/db/db_impl.h"
#include "arena/db/transaction.h"
#include "over_watch.pb.h"

namespace tapir::arena {

namespace {

using reset_keys_t = std::vector<std::pair<std::string, std::uint64_t>>;

const char* const reset_what = "delete reset rows";

}  // namespace

bool db_t::delete_reset_rows(const std::vector<std::shared_ptr<::arena::statistics>>& rows) {
  return impl_->logged(reset_what, [&] {
    // The records go on changing after the reset; a kept reset deletes by
    // the keys they have now.
    auto keys = std::make_shared<reset_keys_t>();
    keys->reserve(rows.size());
    for (const auto& row : rows) {
      if (row) keys->emplace_back(row->user(), row->gamesid());
    }
    const std::int64_t oldest_kept = impl::oldest_kept_match();
    kept_write_t w;
    w.what = reset_what;
    w.row = [keys] {
      return impl::row_text("table[usergamestatistics] rows[%d] and table[singledata] old rows",
                            keys->size());
    };
    w.lost_wording = "rolled back, %s kept";
    w.run = [this, keys, oldest_kept](bool in_transaction) {
      if (in_transaction) return impl_->delete_reset_keys(*keys, oldest_kept);
      sqlitepp::transaction tx(impl_->session);
      write_result_t result;
      if (tx.active()) {
        result = impl_->delete_reset_keys(*keys, oldest_kept);
        if (result.kind == write_result_t::held) return result;
        if (tx.commit()) return result;
      }
      result.kind = sqlitepp::held_by_another(tx.error_code()) ? write_result_t::held
                                                                 : write_result_t::refused;
      result.error = tx.error();
      return result;
    };
    // Lost, it would bring yesterday's progress back at the next start.
    w.past_limit = true;
    impl_->kept.write(std::move(w));
    return true;
  });
}

write_result_t db_t::impl::delete_reset_keys(const reset_keys_t& keys, std::int64_t oldest_kept) {
  // One statement for the rows, loaded anew for the trim; it is gone before
  // the commit.
  sqlitepp::statement st(session);
  for (const auto& key : keys) {
    write_result_t result = delete_statistics_row(st, key.first, key.second);
    if (result.kind == write_result_t::held) return result;
    if (result.kind == write_result_t::refused) {
      log_refused(delete_statistics_what, result.error,
                  statistics_row_text(key.first, key.second));
      // Some refusals end the transaction; what follows would run alone.
      if (!session.in_transaction()) return result;
    }
  }
  write_result_t result = delete_old_singledata_rows(st, oldest_kept);
  if (result.kind == write_result_t::refused) {
    log_refused(delete_singledata_what, result.error, old_matches_text(oldest_kept));
    if (session.in_transaction()) result = write_result_t();
  }
  return result;
}

}  // namespace tapir::arena
