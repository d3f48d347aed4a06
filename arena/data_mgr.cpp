#include "arena/data_mgr.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "arena/db/db.h"
#include "arena/names.h"
#include "big_screen.pb.h"
#include "client.pb.h"
#include "framework/logger/write_log.h"
#include "framework/util/paths.h"
#include "over_watch.pb.h"
#include "tapir_http.pb.h"

namespace tapir::arena {

namespace {

// The history file's content: a little-endian length, then that many bytes.
// Nothing uses the content; it is read and dropped. A length beyond the end
// of the file is not an error, but only the bytes the file holds are
// allocated and read.
void read_history_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.good()) throw std::runtime_error("file not good");
  unsigned char bytes[4] = {0, 0, 0, 0};
  in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  if (!in.good()) throw std::runtime_error("file not good");
  const std::uint32_t length = static_cast<std::uint32_t>(bytes[0]) |
                               static_cast<std::uint32_t>(bytes[1]) << 8 |
                               static_cast<std::uint32_t>(bytes[2]) << 16 |
                               static_cast<std::uint32_t>(bytes[3]) << 24;
  const std::streamoff start = in.tellg();
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  in.seekg(start);
  if (!in.good() || start < 0 || end < start) throw std::runtime_error("file not good");
  const auto held = static_cast<std::uint64_t>(end - start);
  std::string content(static_cast<std::size_t>(std::min<std::uint64_t>(length, held)), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace

data_mgr_t::data_mgr_t(log_callback_t log, db_t* db)
    : log_(std::move(log)),
      db_(db),
      config_(std::make_shared<::arena::basic_config>()),
      kill_rank_week_(std::make_shared<tapir_http::arena_kill_rank_week_ack>()) {}

data_mgr_t::~data_mgr_t() = default;

bool data_mgr_t::load() { return load(util::exe_dir() / history_data_path); }

bool data_mgr_t::load(const std::filesystem::path& history_file) {
  // A table that cannot be read is not an empty one: the prize limits would
  // count from zero. The select has logged why; the start fails.
  if (!db_->select_prizelog([this](const std::shared_ptr<::arena::prizelog>& row) {
        prize_log_.insert(row->id(), prize_entry_t{row, row->id()});
        if (row->id() >= next_grant_.load()) next_grant_.store(row->id() + 1);
        auto id = std::make_shared<prize_row_id_t>();
        id->id.store(static_cast<std::int64_t>(row->id()));
        std::lock_guard<std::mutex> lock(prize_rows_mutex_);
        prize_rows_[row->id()] = prize_row_t{std::move(id), true};
      }))
    return false;
  if (!db_->select_statistics(
          [this](const std::shared_ptr<::arena::statistics>& row) { add_statistics_row(row); }))
    return false;

  std::error_code ec;
  if (!std::filesystem::exists(history_file, ec) || ec) {
    write_log(log_, logger::error, "load data error [arena_user_history_data.dat not exsit]");
    return true;
  }
  try {
    read_history_file(history_file);
  } catch (const std::exception& e) {
    write_log(log_, logger::error, "load data error, parse data failed[%s]", e.what());
    return false;
  }
  return true;
}

void data_mgr_t::set_config(std::shared_ptr<::arena::basic_config> config) {
  std::lock_guard<std::mutex> lock(config_mutex_);
  config_ = std::move(config);
}

std::shared_ptr<::arena::basic_config> data_mgr_t::get_config() const {
  std::lock_guard<std::mutex> lock(config_mutex_);
  return config_;
}

void data_mgr_t::clear_activities() { activities_.clear(); }

bool data_mgr_t::insert_activity(std::uint64_t id, activity_ptr_t activity) {
  return activities_.insert(id, std::move(activity));
}

bool data_mgr_t::find_activity(std::uint64_t id, activity_ptr_t& out) const {
  return activities_.find(id, out);
}

void data_mgr_t::for_each_activity(const activity_fn_t& fn) const { activities_.for_each(fn); }

std::vector<std::pair<std::uint64_t, activity_ptr_t>> data_mgr_t::activities() const {
  std::vector<std::pair<std::uint64_t, activity_ptr_t>> out;
  activities_.for_each(
      [&out](std::uint64_t id, const activity_ptr_t& activity) { out.emplace_back(id, activity); });
  return out;
}

bool data_mgr_t::add_prize_log(const std::shared_ptr<::arena::prizelog>& row,
                               const std::string& rewards_name) {
  // Counted from the grant on, whether the row is on disk yet or not: a row
  // the database keeps while another program holds it would otherwise be
  // missed by a recount, and the player could win it again. A row the
  // database loses stays too, under its key, so the prize counts for its
  // whole period; only a restart forgets it.
  const std::uint64_t unstored_key = next_unstored_key_++;
  const std::uint64_t grant = next_grant_++;
  auto row_id = std::make_shared<prize_row_id_t>();
  {
    std::lock_guard<std::mutex> lock(prize_rows_mutex_);
    prize_rows_[grant] = prize_row_t{row_id, false};
  }
  prize_log_.insert(unstored_key, prize_entry_t{row, grant});
  auto lost = std::make_shared<std::atomic<bool>>(false);
  auto fate = [this, unstored_key, grant, row, row_id, lost](std::int64_t rowid) {
    {
      std::lock_guard<std::mutex> lock(prize_rows_mutex_);
      prize_rows_[grant].stored = rowid > 0;
    }
    // A row the database refused has no id of its own; filing it under
    // another row's id would replace or hide that prize.
    if (rowid <= 0) {
      // Also a row given up at stop, whose last try may have been undone.
      row_id->id.store(0);
      *lost = true;
      return;
    }
    const auto id = static_cast<std::uint64_t>(rowid);
    prize_log_.move_key(unstored_key, id,
                        [id](prize_entry_t& kept) { kept.row->set_id(id); });
  };
  std::int64_t rowid = 0;
  if (!db_->insert_prizelog(row, rowid, rewards_name, fate, row_id)) return false;
  return !*lost;
}

std::vector<prize_row_id_ptr> data_mgr_t::prize_rows_from(std::uint64_t grant) const {
  std::vector<prize_row_id_ptr> out;
  std::lock_guard<std::mutex> lock(prize_rows_mutex_);
  for (auto it = prize_rows_.lower_bound(grant); it != prize_rows_.end(); ++it) {
    out.push_back(it->second.id);
    if (it->second.stored) break;
  }
  return out;
}

void data_mgr_t::for_each_prize_log(const prize_log_fn_t& fn) const {
  prize_log_.for_each([&fn](std::uint64_t id, const prize_entry_t& entry) { fn(id, entry.row); });
}

void data_mgr_t::for_each_prize_by_grant(const prize_log_fn_t& fn) const {
  prize_log_.for_each(
      [&fn](std::uint64_t, const prize_entry_t& entry) { fn(entry.grant, entry.row); });
}

bool data_mgr_t::add_single_data(const std::shared_ptr<::arena::singledata>& match,
                                 const std::string& computer_name) {
  std::int64_t rowid = 0;
  return db_->insert_singledata(match, rowid, computer_name);
}

std::vector<std::shared_ptr<::arena::singledata>> data_mgr_t::single_data_between(
    std::int64_t after, std::int64_t before) {
  std::vector<std::shared_ptr<::arena::singledata>> rows;
  read_single_data_between(after, before, rows);
  return rows;
}

bool data_mgr_t::read_single_data_between(std::int64_t after, std::int64_t before,
                                          std::vector<std::shared_ptr<::arena::singledata>>& rows) {
  rows.clear();
  rows.reserve(10000);
  return db_->select_singledata(
      [&rows](const std::shared_ptr<::arena::singledata>& row) { rows.push_back(row); }, after,
      before);
}

void data_mgr_t::add_statistics_row(std::shared_ptr<::arena::statistics> row) {
  std::lock_guard<std::mutex> lock(statistics_mutex_);
  statistics_rows_.push_back(std::move(row));
}

std::vector<std::shared_ptr<::arena::statistics>> data_mgr_t::statistics_rows() const {
  std::lock_guard<std::mutex> lock(statistics_mutex_);
  return statistics_rows_;
}

void data_mgr_t::set_login(std::shared_ptr<client::center_user_login> login) {
  const std::string ip = login->ip();
  logins_.set(ip, std::move(login));
}

void data_mgr_t::remove_login(const std::shared_ptr<client::center_user_logout>& logout) {
  std::string address;
  const std::string& user = logout->center_user_id();
  const bool found = logins_.find_key_if(
      [&user](const std::string&, const std::shared_ptr<client::center_user_login>& login) {
        return login->center_user_id() == user;
      },
      address);
  if (found) logins_.erase(address);
}

std::pair<std::string, std::string> data_mgr_t::find_login(const std::string& address) const {
  std::shared_ptr<client::center_user_login> login;
  // A stored login is replaced, never changed, so reading it after the
  // lookup is as good as copying it under the mutex.
  if (!logins_.find(address, login) || !login) return {};
  return {login->center_user_id(), login->center_user_token()};
}

void data_mgr_t::set_rank(std::int32_t type, std::int32_t period,
                          std::shared_ptr<big_screen::arena_rank> rank) {
  auto put = [&](rank_periods_t& periods) { periods[period] = rank; };
  if (ranks_.update(type, put)) return;
  rank_periods_t periods;
  periods[period] = rank;
  if (!ranks_.insert(type, periods)) ranks_.update(type, put);
}

std::shared_ptr<big_screen::arena_rank> data_mgr_t::get_rank(std::int32_t type,
                                                             std::int32_t period) const {
  auto out = std::make_shared<big_screen::arena_rank>();
  rank_periods_t periods;
  if (ranks_.find(type, periods)) {
    auto it = periods.find(period);
    // Stored rankings are replaced, never changed, so the copy is whole.
    if (it != periods.end() && it->second) out->CopyFrom(*it->second);
  }
  return out;
}

std::shared_ptr<tapir_http::arena_kill_rank_week_ack> data_mgr_t::get_kill_rank_week() const {
  auto out = std::make_shared<tapir_http::arena_kill_rank_week_ack>();
  std::lock_guard<std::mutex> lock(config_mutex_);
  out->CopyFrom(*kill_rank_week_);
  return out;
}

}  // namespace tapir::arena
