// The daily reset's deletes in one transaction: one journal and one flush to
// disk for thousands of rows, where a transaction per row costs a flush each.

#include "arena/db/db.h"
#include "arena/db/db_impl.h"
#include "over_watch.pb.h"

namespace tapir::arena {

namespace {

using reset_keys_t = std::vector<std::pair<std::string, std::uint64_t>>;

const char* const reset_what = "delete reset rows";

}  // namespace

bool db_t::delete_reset_rows(const std::vector<std::shared_ptr<::arena::statistics>>& rows,
                             std::int32_t reset_date, const day_rows_t* day_rows) {
  return impl_->logged(reset_what, [&] {
    // The records go on changing after the reset; a kept reset deletes by
    // the keys they have now.
    auto keys = std::make_shared<reset_keys_t>();
    keys->reserve(rows.size());
    for (const auto& row : rows) {
      if (row) keys->emplace_back(row->user(), row->gamesid());
    }
    const std::int64_t oldest_kept = impl::oldest_kept_match();
    // Copied: the caller's state goes on changing while a kept reset waits.
    std::shared_ptr<const day_rows_t> day =
        day_rows ? std::make_shared<const day_rows_t>(*day_rows) : nullptr;
    kept_write_t w;
    w.what = reset_what;
    w.row = [keys] {
      return impl::row_text("table[usergamestatistics] rows[%d] and table[singledata] old rows",
                            keys->size());
    };
    w.lost_wording = "rolled back, %s kept";
    w.run = [this, keys, oldest_kept, reset_date, day](bool in_transaction) {
      return impl_->transacted(in_transaction, [&] {
        return impl_->delete_reset_keys(*keys, oldest_kept, reset_date, day.get());
      });
    };
    // Lost, it would bring yesterday's progress back at the next start.
    w.past_limit = true;
    impl_->kept.write(std::move(w));
    return true;
  });
}

write_result_t db_t::impl::delete_reset_keys(const reset_keys_t& keys, std::int64_t oldest_kept,
                                             std::int32_t reset_date, const day_rows_t* day_rows) {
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
  if (result.kind != write_result_t::stored) return result;
  if (day_rows) {
    // Refused (its line written), the table stays as it was, marked for the
    // day before, and the day is still stored: the deletes above are for
    // that day, and a start reads the table as none.
    result = step_day_rows(st, *day_rows, reset_date);
    if (result.kind == write_result_t::held) return result;
    if (result.kind == write_result_t::refused) {
      if (!session.in_transaction()) return result;
      result = write_result_t();
    }
  }
  if (reset_date == 0) return result;
  result = step_reset_date(st, reset_date);
  if (result.kind == write_result_t::refused) {
    log_refused(reset_date_what, result.error, row_text("header[user_version] date[%d]", reset_date));
    if (session.in_transaction()) result = write_result_t();
  }
  return result;
}

write_result_t db_t::impl::step_reset_date(sqlitepp::statement& st, std::int32_t reset_date) {
  // A header field, which takes no parameter: the number is the service's
  // own date, never a received text.
  st << ("PRAGMA user_version = " + std::to_string(reset_date));
  return step_write(st, false);
}

bool db_t::write_reset_date(std::int32_t reset_date) {
  return impl_->logged(impl::reset_date_what, [&] {
    kept_write_t w;
    w.what = impl::reset_date_what;
    w.row = [reset_date] { return impl::row_text("header[user_version] date[%d]", reset_date); };
    w.run = [this, reset_date](bool) {
      sqlitepp::statement st(impl_->session);
      return impl_->step_reset_date(st, reset_date);
    };
    // Lost, a later start would take the file's last write for the day.
    w.past_limit = true;
    impl_->kept.write(std::move(w));
    return true;
  });
}

bool db_t::read_reset_date(std::int32_t& date) {
  using sqlitepp::make_into;
  return impl_->logged(impl::reset_date_what, [&] {
    std::int32_t stored = 0;
    sqlitepp::statement st(impl_->session);
    st << "PRAGMA user_version", make_into(stored);
    date = 0;
    return impl_->select_rows(impl::reset_date_what, st, [&] { date = stored; },
                              "header[user_version]");
  });
}

bool db_t::read_last_write_time(std::int64_t& time) {
  using sqlitepp::make_into;
  const char* what = "select last write time";
  return impl_->logged(what, [&] {
    std::int64_t latest = 0;
    sqlitepp::statement st(impl_->session);
    st << "select max(ifnull((select max(time) from singledata), 0), "
          "ifnull((select max(obtaintime) from prizelog), 0))",
        make_into(latest);
    time = 0;
    return impl_->select_rows(what, st, [&] { time = latest; },
                              "table[singledata] and table[prizelog] latest time");
  });
}

}  // namespace tapir::arena
