// Table singledata: one row per match result received.

#include <ctime>

#include "arena/db/db.h"
#include "arena/db/db_impl.h"
#include "over_watch.pb.h"

namespace tapir {
namespace arena {

namespace {

// Matches are kept for 90 days.
constexpr std::int64_t keep_seconds = 7776000;

// One row of the select, filled in place at each step in the order of the select's columns. The
// column best_over_all lands in is_best, just as the insert writes is_best into it.
struct singledata_row {
  std::uint32_t id = 0;
  std::int32_t state_info = 0;
  std::string map_name;
  std::int32_t pvp_type_info = 0;
  bool is_valid = false;
  bool is_best = false;
  std::int64_t start_time = 0;
  std::int64_t stop_time = 0;
  std::uint32_t duration_time = 0;
  std::uint32_t kills = 0;
  std::uint32_t bekills = 0;
  std::uint32_t continuoues = 0;
  std::string user;
  std::int64_t time = 0;
  std::uint64_t contribution = 0;
};

// A stored number outside the enum is passed on as it stands. The generated
// setter asserts on such a value in builds with assertions; there the number
// is kept as an unknown field instead, so it still goes out on the wire.
template <typename Enum>
void set_stored_enum(::arena::singledata& msg, int field_number, std::int32_t value,
                     bool (*is_valid)(int), void (::arena::singledata::*setter)(Enum)) {
#ifdef NDEBUG
  (void)field_number;
  (void)is_valid;
  (msg.*setter)(static_cast<Enum>(value));
#else
  // Only builds with assertions check the number. For example, a stored 99 that the enum lacks
  // goes through reflection, not the setter.
  if (is_valid(value)) {
    (msg.*setter)(static_cast<Enum>(value));
  } else {
    msg.GetReflection()->SetEnumValue(
        &msg, ::arena::singledata::descriptor()->FindFieldByNumber(field_number), value);
  }
#endif
}

// Builds the message that is handed out for one row. The row's singledataid becomes the message's
// id.
std::shared_ptr<::arena::singledata> to_message(const singledata_row& row) {
  auto msg = std::make_shared<::arena::singledata>();
  msg->set_id(row.id);
  msg->set_user_name(row.user);
  msg->set_is_valid(row.is_valid);
  msg->set_map_name(row.map_name);
  set_stored_enum(*msg, ::arena::singledata::kStateInfoFieldNumber, row.state_info,
                  &::arena::singledata_result_state_IsValid, &::arena::singledata::set_state_info);
  set_stored_enum(*msg, ::arena::singledata::kPvpTypeInfoFieldNumber, row.pvp_type_info,
                  &::arena::singledata_pvp_type_IsValid, &::arena::singledata::set_pvp_type_info);
  msg->set_start_time(row.start_time);
  msg->set_stop_time(row.stop_time);
  msg->set_duration_time(row.duration_time);
  msg->set_is_best(row.is_best);
  msg->set_kills(row.kills);
  msg->set_bekills(row.bekills);
  msg->set_continuoues(row.continuoues);
  msg->set_time(row.time);
  msg->set_contribution(row.contribution);
  return msg;
}

}  // namespace

// The write goes through the kept writes, so it can be stored now or held for later. The result is
// true unless an exception reaches logged, even when the row was not stored.
bool db_t::insert_singledata(const std::shared_ptr<::arena::singledata>& row,
                             std::int64_t& rowid, const std::string& computer_name) {
  using sqlitepp::make_use;
  const char* what = "insert class std::shared_ptr<class arena::singledata>";
  return impl_->logged(what, [&] {
    kept_write_t w;
    w.what = what;
    w.row = [row, computer_name] {
      return impl::row_text("table[singledata] user[%s] computer_name[%s] time[%d]",
                            row->user_name(), computer_name, row->time());
    };
    // The flag for an open transaction is ignored. The insert is one statement and needs no
    // transaction of its own.
    w.run = [this, row](bool) {
      sqlitepp::statement& st = impl_->insert_singledata;
      st.reuse() << "insert into singledata(user, is_valid, map_name, state_info, \t\t\t\t  "
            "pvp_type_info,start_time,stop_time,duration_time, best_over_all, kills,\t\t\t\t  "
            "bekills,continuoues,time,contribution) \t\t\t\t  values(:user, :is_valid, \t\t\t\t  "
            ":map_name, :state_info, :pvp_type_info,:start_time,:stop_time,:duration_time, "
            "\t\t\t\t  :best_over_all, :kills,:bekills,:continuoues,:time,:contribution)",
          make_use(row->user_name()), make_use(row->is_valid()), make_use(row->map_name()),
          make_use(row->state_info()), make_use(row->pvp_type_info()), make_use(row->start_time()),
          make_use(row->stop_time()), make_use(row->duration_time()), make_use(row->is_best()),
          make_use(row->kills()), make_use(row->bekills()), make_use(row->continuoues()),
          make_use(row->time()), make_use(row->contribution());
      // Passing true makes step_write read last_insert_rowid, the new row's id.
      return impl_->step_write(st, true);
    };
    // The caller keeps the match as it is; the selects of matches read it.
    w.match = row;
    const write_result_t result = impl_->kept.write(std::move(w));
    // Anything but stored now gives 0. For example, a write held by another program's lock reports
    // rowid 0 while it waits in the kept writes.
    rowid = result.kind == write_result_t::stored ? result.rowid : 0;
    return true;
  });
}

// Both bounds are exclusive. With after 100 and before 200, rows at time 100 and at time 200 are
// both left out.
bool db_t::select_singledata(const singledata_fn_t& fn, std::int64_t after,
                             std::int64_t before) {
  using sqlitepp::make_into;
  using sqlitepp::make_use;
  const char* what = "select class arena::singledata";
  return impl_->logged(what, [&] {
    // A single row buffer is reused, so each message is built before the next step overwrites it.
    singledata_row row;
    sqlitepp::statement st(impl_->session);
    // The uses follow the placeholders' order in the text, :before and then :after.
    st << "select singledataid, user, is_valid, map_name, state_info, \t\t\t\t  "
          "pvp_type_info,start_time,stop_time,duration_time, best_over_all, kills,\t\t\t\t  "
          "bekills,continuoues,time,contribution from singledata where time < :before AND "
          "time > :after",
        make_into(row.id), make_into(row.user), make_into(row.is_valid),
        make_into(row.map_name), make_into(row.state_info), make_into(row.pvp_type_info),
        make_into(row.start_time), make_into(row.stop_time), make_into(row.duration_time),
        make_into(row.is_best), make_into(row.kills), make_into(row.bekills),
        make_into(row.continuoues), make_into(row.time), make_into(row.contribution),
        make_use(before), make_use(after);
    // Kept matches count as stored; none of them is stored meanwhile, so
    // each row is read once, from the file or from memory.
    const auto paused = impl_->kept.pause_stores();
    // This runs as done, only after every row of the file has been delivered without a refusal. A
    // refused select delivers no kept match. It applies the same exclusive range as the SQL.
    auto kept_too = [&] {
      impl_->kept.for_each_match([&](const ::arena::singledata& match) {
        if (match.time() > after && match.time() < before) {
          auto copy = std::make_shared<::arena::singledata>(match);
          // A kept match has not been stored, so no row id goes out with it.
          copy->clear_id();
          fn(copy);
        }
      });
    };
    // The pause lives until this return, so it covers both the file's rows and the kept matches.
    return impl_->select_rows(what, st, [&] { fn(to_message(row)); }, kept_too,
                              "table[singledata] after[%d] before[%d]", after, before);
  });
}

bool db_t::delete_old_singledata() {
  return impl_->logged(impl::delete_singledata_what, [&] {
    // The cutoff is fixed when the call is made. A trim that waits among the kept writes still
    // deletes by this time, not by the time it runs.
    const std::int64_t oldest_kept = impl::oldest_kept_match();
    kept_write_t w;
    w.what = impl::delete_singledata_what;
    w.row = [oldest_kept] { return impl::old_matches_text(oldest_kept); };
    // Like the insert, the trim ignores the transaction flag. Its single delete needs none.
    w.run = [this, oldest_kept](bool) {
      sqlitepp::statement st(impl_->session);
      return impl_->delete_old_singledata_rows(st, oldest_kept);
    };
    impl_->kept.write(std::move(w));
    return true;
  });
}

std::int64_t db_t::impl::oldest_kept_match() {
  // For example, if time() is 1,000,000,000, the cutoff is 1,000,000,000 - 7,776,000 =
  // 992,224,000.
  return static_cast<std::int64_t>(std::time(nullptr)) - keep_seconds;
}

write_result_t db_t::impl::delete_old_singledata_rows(sqlitepp::statement& st,
                                                      std::int64_t oldest_kept) {
  using sqlitepp::make_use;
  // The comparison is strict, so a match whose time equals oldest_kept is kept. The statement may
  // be one the caller has already used; the new text replaces the old one.
  st << "delete from singledata where time<:time", make_use(oldest_kept);
  return step_write(st, false);
}

}  // namespace arena
}  // namespace tapir
