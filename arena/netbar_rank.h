#pragma once

// The netbar's rankings by won matches: every day at 23:55 local time the
// day's ten best players, on Sundays also the week's and on the last day of
// a month the month's, each padded to ten places and kept in the data
// manager for the web views' queries.
//
//   netbar_rank_t rank(log, &data, &timing, send);
//   rank.start();   // before the timing service starts

#include <cstdint>
#include <memory>
#include <string>

#include "framework/logger/level.h"
#include "framework/net/connector.h"

namespace big_screen {
class arena_rank;
}

namespace task {
class timing_task_service_t;
}

namespace tapir::arena {

class data_mgr_t;

// One player's count while a ranking is built.
struct rank_entry_t {
  std::uint32_t wins = 0;
  std::uint32_t img_id = 0;
  std::string name;
  std::int64_t last_win_time = 0;
};

class netbar_rank_t {
 public:
  // big_screen.rank_config.info.per_range
  enum period_t : std::int32_t { day = 1, week = 2, month = 3 };

  netbar_rank_t(log_callback_t log, data_mgr_t* data, task::timing_task_service_t* timing,
                tapir::pb::send_fn_t send);

  // Schedules the daily run at 23:55 local time on the wall clock, the
  // first today (at once when that has passed). Always true.
  bool start();

  // The daily run due at due (seconds since 1970-01-01 UTC): the day's
  // ranking, the week's on Sundays, the month's on a month's last day, each
  // up to due. A run that comes late still ranks the day it was due.
  void run_at(std::int64_t due);

  // Builds the ranking of one period ending now and stores it. When the
  // matches cannot be read, the stored ranking stays.
  void compute(period_t period);
  void compute_at(period_t period, std::int64_t now);

 private:
  log_callback_t log_;
  data_mgr_t* data_;
  task::timing_task_service_t* timing_;
  // Given by the business core; rankings are fetched, never pushed.
  tapir::pb::send_fn_t send_;
};

}  // namespace tapir::arena
