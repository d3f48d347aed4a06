// Table dayreset: the day's state beyond the header's date, so a restart
// goes on where the last run stopped: each activity's last reset and type,
// and where in the prize log the day's and the week's prizes begin.

#include "arena/db/db.h"
#include "arena/db/db_impl.h"
#include "arena/db/db_schema.h"
#include "arena/db/day_lines.h"

#include <algorithm>

namespace tapir {
namespace arena {

write_result_t db_t::impl::step_day_rows(sqlitepp::statement& st, const day_rows_t& day_rows,
                                         std::int32_t reset_date) {
  // All or nothing within the caller's transaction: a refusal half way
  // leaves the table as it was, never part of it.
  st << "SAVEPOINT dayrows";
  write_result_t result = step_write(st, false);
  if (result.kind != write_result_t::stored) return result;
  result = step_day_table(st, day_rows, reset_date);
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

write_result_t db_t::impl::step_day_table(sqlitepp::statement& st, const day_rows_t& day_rows,
                                          std::int32_t reset_date) {
  using sqlitepp::make_into;
  using sqlitepp::make_use;
  st << schema::day_table;
  write_result_t result = step_write(st, false);
  if (result.kind != write_result_t::stored) return result;
  // The header's day as it stands, for a write that leaves it.
  std::int64_t header = 0;
  st << "select user_version from pragma_user_version", make_into(header);
  st.step();
  if (st.failed()) return failure_of(st);
  const std::int64_t date = reset_date != 0 ? reset_date : header;
  // Written whole from the service's state each time: nothing of an
  // earlier write (refused half way, or of another day) is left.
  st << "delete from dayreset";
  result = step_write(st, false);
  if (result.kind != write_result_t::stored) return result;
  const auto put = [&](std::int64_t kind, std::int64_t id, std::int64_t type, std::int64_t value) {
    st << "insert into dayreset(kind, id, type, value) values(:kind, :id, :type, :value)",
        make_use(kind), make_use(id), make_use(type), make_use(value);
    return step_write(st, false);
  };
  for (const auto& row : day_rows.activities) {
    const auto id = static_cast<std::int64_t>(row.id);
    // No line is ahead of the day it is stored with (a reset whose own
    // write was lost).
    const std::int64_t reset = date != 0 ? std::min<std::int64_t>(row.reset_date, date)
                                         : row.reset_date;
    result = put(day_kind::activity, id, row.type, reset);
    if (result.kind != write_result_t::stored) return result;
    if (row.owed_to == 0) continue;
    result = put(day_kind::owed, id, row.owed_week ? 1 : 0,
                 std::int64_t{row.owed_from} * owed_span_factor + row.owed_to);
    if (result.kind != write_result_t::stored) return result;
  }
  if (day_rows.reached_date != 0 && day_rows.reached_date > date) {
    result = put(day_kind::reached, 0, 0, day_rows.reached_date);
    if (result.kind != write_result_t::stored) return result;
  }
  // Each place names the row of the first prize it begins at that is
  // stored, read here in the write's transaction: the writes of every prize
  // granted before it have run by now (writes keep their order), and a
  // prize whose row was refused for good names none. Without one, the
  // place is the next row stored.
  std::int64_t next = 0;
  st << schema::next_prize_row, make_into(next);
  st.step();
  if (st.failed()) return failure_of(st);
  const auto first_stored = [next](const std::vector<prize_row_id_ptr>& prizes) {
    for (const auto& prize : prizes) {
      const std::int64_t id = prize ? prize->id.load() : 0;
      if (id > 0) return id;
    }
    return next;
  };
  for (const auto& place : {std::make_pair(day_kind::day_bound, &day_rows.day_place),
                            std::make_pair(day_kind::week_bound, &day_rows.week_place),
                            std::make_pair(day_kind::correction_bound,
                                           &day_rows.correction_place)}) {
    const prize_place_row_t& p = *place.second;
    if (!p.write) continue;
    // Found by times: the id holds the row up to which the times matter.
    const std::int64_t until = p.stamped_from == 0 ? 0 : first_stored(p.until);
    result = put(place.first, until, p.stamped_from, first_stored(p.rows));
    if (result.kind != write_result_t::stored) return result;
  }
  return put(day_kind::table_date, 0, 0, date);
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
        return impl_->step_day_rows(st, *rows, 0);
      });
    };
    // Lost, a restart would not know the activity's type.
    w.past_limit = true;
    impl_->kept.write(std::move(w));
    return true;
  });
}

bool db_t::read_day_rows(day_table_t& table, std::int32_t header_date) {
  using sqlitepp::make_into;
  const char* what = "select day rows";
  return impl_->logged(what, [&] {
    table = day_table_t();
    // Only a table of the four columns is the day's: anything else (a view,
    // other columns) is not read at all.
    std::string shape;
    std::string column;
    sqlitepp::statement st(impl_->session);
    st << "select ifnull((select type from sqlite_master where name = 'dayreset'), '') || ':' || "
          "ifnull((select group_concat(name, ',') from (select name from "
          "pragma_table_info('dayreset') order by cid)), '')",
        make_into(shape);
    if (!impl_->select_rows(what, st, [] {}, "table[dayreset] shape")) return false;
    if (shape == ":") return true;
    if (shape != "table:kind,id,type,value") {
      write_log(impl_->log, logger::error,
                "select day rows error: table[dayreset] shape[%s]; read as a file without it",
                shape);
      return true;
    }
    std::int64_t next_prize = 1;
    st << schema::next_prize_row, make_into(next_prize);
    if (!impl_->select_rows(what, st, [] {}, "table[prizelog] next row")) return false;
    std::vector<day_line_t> lines;
    day_line_t line;
    std::int64_t integers = 0;
    st << "select kind, id, type, value, typeof(kind) = 'integer' and typeof(id) = 'integer' and "
          "typeof(type) = 'integer' and typeof(value) = 'integer', ifnull((select obtaintime "
          "from prizelog where prizelogid = dayreset.value), -1) from dayreset",
        make_into(line.kind), make_into(line.id), make_into(line.type), make_into(line.value),
        make_into(integers), make_into(line.prize_time);
    const bool read = impl_->select_rows(
        what, st,
        [&] {
          line.integers = integers != 0;
          lines.push_back(line);
        },
        "table[dayreset]");
    if (!read) return false;
    table = check_day_lines(lines, header_date, next_prize, impl_->log);
    return true;
  });
}

}  // namespace arena
}  // namespace tapir
