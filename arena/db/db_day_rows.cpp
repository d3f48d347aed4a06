// Table dayreset: the day's state beyond the header's date, so a restart
// goes on where the last run stopped: each activity's last reset and type,
// and where in the prize log the day's and the week's prizes begin.

#include "arena/db/db.h"
#include "arena/db/db_impl.h"
#include "arena/db/db_schema.h"

namespace tapir {
namespace arena {

namespace {

constexpr std::int64_t activity_kind = 0;
constexpr std::int64_t day_bound_kind = 1;
constexpr std::int64_t week_bound_kind = 2;

}  // namespace

write_result_t db_t::impl::step_day_rows(sqlitepp::statement& st, const day_rows_t& day_rows) {
  // All or nothing within the caller's transaction: a refusal half way
  // leaves the table as it was, never part of it.
  st << "SAVEPOINT dayrows";
  write_result_t result = step_write(st, false);
  if (result.kind != write_result_t::stored) return result;
  result = step_day_table(st, day_rows);
  if (result.kind == write_result_t::refused) {
    log_refused(day_rows_what, result.error,
                row_text("table[dayreset] rows[%d]", day_rows.activities.size()));
    st << "ROLLBACK TO dayrows";
    step_write(st, false);
  }
  if (result.kind != write_result_t::held) {
    st << "RELEASE dayrows";
    step_write(st, false);
  }
  return result;
}

write_result_t db_t::impl::step_day_table(sqlitepp::statement& st, const day_rows_t& day_rows) {
  using sqlitepp::make_use;
  st << schema::day_table;
  write_result_t result = step_write(st, false);
  if (result.kind != write_result_t::stored) return result;
  st << "delete from dayreset where kind = :kind", make_use(activity_kind);
  result = step_write(st, false);
  if (result.kind != write_result_t::stored) return result;
  for (const auto& row : day_rows.activities) {
    st << "insert into dayreset(kind, id, type, value) values(:kind, :id, :type, :value)",
        make_use(activity_kind), make_use(static_cast<std::int64_t>(row.id)),
        make_use(static_cast<std::int64_t>(row.type)),
        make_use(static_cast<std::int64_t>(row.reset_date));
    result = step_write(st, false);
    if (result.kind != write_result_t::stored) return result;
  }
  // The next prize row's id, read in the same transaction: every prize
  // granted before the reset is stored by now (writes keep their order).
  for (const auto kind : {day_bound_kind, week_bound_kind}) {
    if (kind == day_bound_kind ? !day_rows.day_bound : !day_rows.week_bound) continue;
    st << "insert or replace into dayreset(kind, id, type, value) values(:kind, 0, 0, "
          "(select ifnull(max(seq), 0) + 1 from sqlite_sequence where name = 'prizelog'))",
        make_use(kind);
    result = step_write(st, false);
    if (result.kind != write_result_t::stored) return result;
  }
  return result;
}

bool db_t::write_day_rows(const day_rows_t& day_rows) {
  return impl_->logged(impl::day_rows_what, [&] {
    auto rows = std::make_shared<const day_rows_t>(day_rows);
    kept_write_t w;
    w.what = impl::day_rows_what;
    w.row = [rows] { return impl::row_text("table[dayreset] rows[%d]", rows->activities.size()); };
    w.run = [this, rows](bool in_transaction) {
      return impl_->transacted(in_transaction, [&] {
        sqlitepp::statement st(impl_->session);
        return impl_->step_day_rows(st, *rows);
      });
    };
    // Lost, a restart would not know the activity's type.
    w.past_limit = true;
    impl_->kept.write(std::move(w));
    return true;
  });
}

bool db_t::read_day_rows(std::vector<activity_day_row_t>& activities, std::int64_t& day_bound,
                         std::int64_t& week_bound) {
  using sqlitepp::make_into;
  const char* what = "select day rows";
  return impl_->logged(what, [&] {
    std::int64_t kind = 0;
    std::int64_t id = 0;
    std::int64_t type = 0;
    std::int64_t value = 0;
    activities.clear();
    day_bound = 0;
    week_bound = 0;
    sqlitepp::statement st(impl_->session);
    st << "select kind, id, type, value from dayreset order by kind, id", make_into(kind),
        make_into(id), make_into(type), make_into(value);
    return impl_->select_rows(
        what, st,
        [&] {
          if (kind == activity_kind) {
            activities.push_back(activity_day_row_t{static_cast<std::uint64_t>(id),
                                                    static_cast<std::int32_t>(type),
                                                    static_cast<std::int32_t>(value)});
          } else if (kind == day_bound_kind) {
            day_bound = value;
          } else if (kind == week_bound_kind) {
            week_bound = value;
          }
        },
        "table[dayreset]");
  });
}

}  // namespace arena
}  // namespace tapir
