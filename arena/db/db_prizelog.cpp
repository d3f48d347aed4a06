// Table prizelog: one row per prize granted.

#include "arena/db/db.h"
#include "arena/db/db_impl.h"
#include "over_watch.pb.h"

namespace tapir {
namespace arena {

namespace {

struct prizelog_row {
  std::uint64_t id = 0;
  std::uint64_t gamesid = 0;
  std::string user;
  std::int64_t obtaintime = 0;
  std::string computernumber;
};

std::shared_ptr<::arena::prizelog> to_message(const prizelog_row& row) {
  auto msg = std::make_shared<::arena::prizelog>();
  msg->set_id(row.id);
  msg->set_gamesid(row.gamesid);
  msg->set_user(row.user);
  msg->set_obtaintime(row.obtaintime);
  msg->set_computernumber(row.computernumber);
  return msg;
}

}  // namespace

bool db_t::select_prizelog(const prizelog_fn_t& fn) {
  using sqlitepp::make_into;
  const char* what = "select class arena::prizelog";
  return impl_->logged(what, [&] {
    prizelog_row row;
    sqlitepp::statement st(impl_->session);
    st << "select * from prizelog", make_into(row.id), make_into(row.gamesid),
        make_into(row.user), make_into(row.obtaintime), make_into(row.computernumber);
    return impl_->select_rows(what, st, [&] { fn(to_message(row)); }, "table[prizelog]");
  });
}

bool db_t::insert_prizelog(const std::shared_ptr<::arena::prizelog>& row, std::int64_t& rowid,
                           const std::string& rewards_name, fate_fn_t fate,
                           prize_row_id_ptr row_id) {
  using sqlitepp::make_use;
  const char* what = "insert class std::shared_ptr<class arena::prizelog>";
  return impl_->logged(what, [&] {
    kept_write_t w;
    w.what = what;
    w.row = [row, rewards_name] {
      return impl::row_text("table[prizelog] user[%s] gamesid[%d] rewards_name[%s] obtaintime[%d]",
                            row->user(), row->gamesid(), rewards_name, row->obtaintime());
    };
    w.run = [this, row, row_id](bool) {
      sqlitepp::statement& st = impl_->insert_prizelog;
      st.reuse() << "insert into prizelog(gamesid, user, obtaintime, \t\t\t\t  \tcomputernumber) "
            "values(:gamesid, :user,\t\t\t\t\t:obtaintime, :computernumber)",
          make_use(row->gamesid()), make_use(row->user()), make_use(row->obtaintime()),
          make_use(row->computernumber());
      write_result_t result = impl_->step_write(st, true);
      // Every try sets it: a try whose transaction was rolled back is run
      // again before any write that comes after it.
      if (row_id) row_id->id.store(result.kind == write_result_t::stored ? result.rowid : 0);
      return result;
    };
    w.fate = std::move(fate);
    // A granted prize counts toward its player's limit: a few rows a day,
    // never worth losing to the limit of what is kept.
    w.past_limit = true;
    const write_result_t result = impl_->kept.write(std::move(w));
    rowid = result.kind == write_result_t::stored ? result.rowid : 0;
    return true;
  });
}

}  // namespace arena
}  // namespace tapir
