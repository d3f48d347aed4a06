#pragma once

// The bare engine doing a reset's database work on a file of its own: the
// statistics deletes, one prepared statement bound per row, and the trim of
// the old matches, all in one transaction.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench_arena {

struct bare_reset_t {
  bool ok = false;
  double seconds = 0;         // begin to commit
  double delete_seconds = 0;  // the statistics deletes alone
  long long deleted = 0;      // statistics rows
  long long trimmed = 0;      // match rows
};

// oldest_kept: the trim's limit (seconds since 1970), as the service takes it.
bare_reset_t bare_reset(const std::string& path,
                        const std::vector<std::pair<std::string, std::uint64_t>>& keys,
                        std::int64_t oldest_kept);

// The same deletes one transaction a row, as the reset makes them, over
// the first `sample` keys on a file of its own: seconds a row. The disk's
// sync time sets it, and a shared disk's changes from minute to minute, so
// it is measured beside each reset. -1 on failure.
double bare_seconds_a_row(const std::string& path,
                          const std::vector<std::pair<std::string, std::uint64_t>>& keys,
                          std::size_t sample);

}  // namespace bench_arena
