// Table usergamestatistics: one row per player and activity. Its columns are
// filled and read by position in the message's field order (see db_schema.h
// for the swapped wins / header_img_id columns).

#include "arena/db/db.h"
#include "arena/db/db_impl.h"
#include "over_watch.pb.h"

namespace tapir {
namespace arena {

namespace {

// The make_into calls in select_statistics fill these fields by position. That order, not the
// order written here, decides which table column each field gets.
struct statistics_row {
  std::string user;
  std::uint64_t gamesid = 0;
  std::uint32_t duration_times = 0;
  std::uint32_t best_of_all = 0;
  std::uint32_t kills = 0;
  std::uint32_t bekills = 0;
  std::uint32_t continuoues = 0;
  std::uint32_t continue_win = 0;
  std::uint32_t continue_fail = 0;
  std::uint32_t header_img_id = 0;
  std::uint32_t wins = 0;
};

// Each fetched row is converted into a fresh message. The callback keeps its own object while the
// single row buffer is overwritten by the next step.
std::shared_ptr<::arena::statistics> to_message(const statistics_row& row) {
  auto msg = std::make_shared<::arena::statistics>();
  msg->set_user(row.user);
  msg->set_gamesid(row.gamesid);
  msg->set_duration_times(row.duration_times);
  msg->set_best_of_all(row.best_of_all);
  msg->set_kills(row.kills);
  msg->set_bekills(row.bekills);
  msg->set_continuoues(row.continuoues);
  msg->set_continue_win(row.continue_win);
  msg->set_continue_fail(row.continue_fail);
  msg->set_header_img_id(row.header_img_id);
  msg->set_wins(row.wins);
  return msg;
}

}  // namespace

// Binds one row buffer to all eleven columns. The lambda given to select_rows reads the buffer's
// current values into a message for fn. The result comes from logged.
bool db_t::select_statistics(const statistics_fn_t& fn) {
  using sqlitepp::make_into;
  const char* what = "select class arena::statistics";
  return impl_->logged(what, [&] {
    statistics_row row;
    sqlitepp::statement st(impl_->session);
    // select * relies on the table's column order matching these eleven targets. A column added or
    // moved shifts every value after it.
    st << "select * from usergamestatistics", make_into(row.user), make_into(row.gamesid),
        make_into(row.duration_times), make_into(row.best_of_all), make_into(row.kills),
        make_into(row.bekills), make_into(row.continuoues), make_into(row.continue_win),
        make_into(row.continue_fail), make_into(row.header_img_id), make_into(row.wins);
    return impl_->select_rows(what, st, [&] { fn(to_message(row)); },
                              "table[usergamestatistics]");
  });
}

// Hands the write to kept.write, which stores it now or keeps it. The lambdas capture the shared
// pointer and read the message only when run. A kept write therefore stores the message as it is
// at run time, not as it was when this method was called.
bool db_t::replace_statistics(std::shared_ptr<::arena::statistics> row) {
  using sqlitepp::make_use;
  const char* what = "replace class std::shared_ptr<class arena::statistics>";
  return impl_->logged(what, [&] {
    kept_write_t w;
    w.what = what;
    w.row = [row] { return impl::statistics_row_text(row->user(), row->gamesid()); };
    w.run = [this, row](bool) {
      // Reuses the session's prepared replace statement. The in_transaction flag is ignored:
      // step_write gets false either way.
      sqlitepp::statement& st = impl_->replace_statistics;
      st.reuse() << "replace into usergamestatistics values(:user, :gamesid, :duration_times, "
            "\t\t\t\t  :best_over_all, :kills, :bekills, :continuoues, :continue_win,\t\t\t\t  "
            ":continue_fail, :header_img_id, :wins)",
          make_use(row->user()), make_use(row->gamesid()), make_use(row->duration_times()),
          make_use(row->best_of_all()), make_use(row->kills()), make_use(row->bekills()),
          make_use(row->continuoues()), make_use(row->continue_win()),
          make_use(row->continue_fail()), make_use(row->header_img_id()), make_use(row->wins());
      return impl_->step_write(st, false);
    };
    impl_->kept.write(std::move(w));
    // True means the write was handed over, not that it is on disk. No fate is set, so the outcome
    // is not reported back.
    return true;
  });
}

bool db_t::delete_statistics(const std::shared_ptr<::arena::statistics>& row) {
  return impl_->logged(impl::delete_statistics_what, [&] {
    // The caller may change the record later: the key is kept, not the record.
    std::string user = row->user();
    // The copied key lets run and the log line work after the caller drops or edits the message.
    const std::uint64_t gamesid = row->gamesid();
    kept_write_t w;
    w.what = impl::delete_statistics_what;
    w.row = [user, gamesid] { return impl::statistics_row_text(user, gamesid); };
    w.run = [this, user, gamesid](bool) {
      // Builds a new statement on each run, unlike replace, which reuses one.
      sqlitepp::statement st(impl_->session);
      return impl_->delete_statistics_row(st, user, gamesid);
    };
    impl_->kept.write(std::move(w));
    return true;
  });
}

write_result_t db_t::impl::delete_statistics_row(sqlitepp::statement& st, const std::string& user,
                                                 std::uint64_t gamesid) {
  using sqlitepp::make_use;
  // The name is bound, never joined into the text. An empty name binds as
  // NULL; ifnull matches the row a replace stored with the empty text.
  st.reuse() << "delete from usergamestatistics where user=ifnull(:user, '') and gamesid = :gamesid",
      make_use(user), make_use(gamesid);
  // The result of step_write lets kept writes tell a held delete from a refused one.
  return step_write(st, false);
}

}  // namespace arena
}  // namespace tapir
