#pragma once

// The lines of arena's day table and how a start checks them. A damaged or
// hand-edited file must never make figures outlive their period, clear
// them before it ends, or let a prize past its limit: a line that cannot be
// trusted is dropped, with its line in the log, and what it stood for is
// read as a file without the table reads it.
//
//   kind 0  an activity: type, value = the day of its last reset
//   kind 1  the day's first prize row (id 0); type: when found by the
//           prizes' times, the day they must be stamped from (else 0)
//   kind 2  the week's first prize row (id 0), type as kind 1
//   kind 3  the header's day the table was written for (id 0)
//   kind 4  the latest 23:58 the clock reached, past the last reset (id 0)
//   kind 5  a correction owed to an activity: type = a week ended in it,
//           value = from * 100000000 + to (days)
//   kind 6  the first prize row granted after the last clock correction
//           (id 0)
//
// Days are YYYYMMDD.

#include <cstdint>
#include <vector>

#include "arena/db/calendar.h"
#include "arena/db/db.h"
#include "framework/logger/level.h"

namespace tapir::arena {

namespace day_kind {
constexpr std::int64_t activity = 0;
constexpr std::int64_t day_bound = 1;
constexpr std::int64_t week_bound = 2;
constexpr std::int64_t table_date = 3;
constexpr std::int64_t reached = 4;
constexpr std::int64_t owed = 5;
constexpr std::int64_t correction_bound = 6;
}  // namespace day_kind

// The two days of an owed correction in one value.
constexpr std::int64_t owed_span_factor = 100000000;

// One line as stored; integers is false when a column holds anything but
// an integer.
struct day_line_t {
  std::int64_t kind = 0;
  std::int64_t id = 0;
  std::int64_t type = 0;
  std::int64_t value = 0;
  bool integers = true;
  // For a prize place: the time of the prize row it names; -1: no such row.
  std::int64_t prize_time = -1;
};

// The table a start reads from lines stored, checked against the header's
// day and the prize log's next row id. Logs one line per line dropped, or
// one line when the table as a whole is not for the header's day.
day_table_t check_day_lines(const std::vector<day_line_t>& lines, std::int32_t header_date,
                            std::int64_t next_prize_row, const log_callback_t& log);

}  // namespace tapir::arena
