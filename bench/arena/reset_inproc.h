#pragma once

// The daily reset run in-process on a database file: the service's
// components built over it as the service builds them (database object,
// data manager loaded from the file, player-message component with its
// worker, the activities), a thread feeding the worker a match every 50 ms
// and another asking the activity-list query every 20 ms, and the reset
// called directly for a chosen 23:58.

#include <cstddef>
#include <cstdint>
#include <string>

#include "bench/arena/probe_log.h"
#include "bench/arena/reset_volume.h"

namespace bench_arena {

struct inproc_result_t {
  bool ok = false;
  double reset_seconds = 0;
  // From the reset's start until the worker answers again as soon as fed.
  delays_t delays;
  // Statistics deletes the database refused (their error lines).
  std::size_t refused = 0;
};

// reset_at: the reset's "now" (seconds since 1970), 23:58 of a local date.
inproc_result_t run_inproc(const std::string& path, const volume_t& v, std::int64_t reset_at);

}  // namespace bench_arena
