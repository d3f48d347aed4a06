#pragma once

// The daily reset end to end: a copy of the arena executable on the
// generated database, its local clock set a few seconds before 23:58 by a
// time zone of its own; a stand-in main server that grants every prize and
// asks the activity-list query every 100 ms; one terminal reporting a match
// every 0.5 s. A query counts until its answer reaches the stand-in, a match
// until its record does.

#include <cstddef>
#include <string>

#include "bench/arena/probe_log.h"
#include "bench/arena/reset_volume.h"

namespace bench_arena {

struct e2e_result_t {
  bool ok = false;
  std::string tz;          // the service's TZ
  std::string local_date;  // e.g. "Sun 2026-12-13"
  // The per_week activities went out as per_day ones: no Sunday was in reach.
  bool weekly_as_daily = false;
  // From 23:58:00 local until the service answered again as soon as asked.
  delays_t delays;
  std::size_t prizes_granted = 0;
  // The reset's first line showed up in the service's log.
  bool reset_logged = false;
};

// database: the generated file, copied into the service's folder.
e2e_result_t run_e2e(const std::string& database, volume_t v);

}  // namespace bench_arena
