/*
 * Turns the stored lines of the day table into a day_table_t, keeping only lines that pass checks
 * against the header's day and the prize log's next row. A checker groups lines by kind, and by id
 * for activity and owed lines. The whole table is refused unless its table_date line matches the
 * header, or it lacks that line and holds only activity and bound kinds. Each remaining group is
 * either logged and dropped or copied into the table, and owed lines are gathered in owed_ and
 * joined to their activities last.
 */
#include "arena/db/day_lines.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "framework/logger/write_log.h"

namespace tapir::arena {

namespace {

using key_t = std::pair<std::int64_t, std::int64_t>;

// -1: not listed since its figures were loaded.
bool known_type(std::int64_t type) { return type >= -1 && type <= 3; }

// One checker serves one call: owed_ holds pointers into the lines vector given to check, so it is
// valid only while those lines live.
class checker_t {
 public:
  checker_t(std::int32_t header, std::int64_t next_prize, const log_callback_t& log)
      : header_(header), next_prize_(next_prize), log_(log) {}

  day_table_t check(const std::vector<day_line_t>& lines) {
    std::map<key_t, std::vector<const day_line_t*>> by_key;
    // One line per kind, but one per activity of the activities' kinds.
    for (const auto& line : lines) {
      // Activity and owed lines are keyed by their id; every other kind uses id 0, so two lines of
      // such a kind collide as duplicates whatever their ids.
      const bool per_activity = line.kind == day_kind::activity || line.kind == day_kind::owed;
      by_key[{line.kind, per_activity ? line.id : 0}].push_back(&line);
    }
    day_table_t table;
    // No lines, or a table not written for the header's day, gives an empty table: no activities
    // and every bound 0.
    if (by_key.empty() || !written_for_header(by_key)) return table;

    std::map<std::uint64_t, activity_day_row_t> activities;
    std::set<std::uint64_t> bad;
    for (const auto& entry : by_key) {
      const std::int64_t kind = entry.first.first;
      const std::int64_t id = entry.first.second;
      const auto& same = entry.second;
      const day_line_t& line = *same.front();
      // Duplicates are caught first, then non-integer columns; only a single all-integer line
      // reaches what_is_wrong, and an empty string means the line is usable.
      const std::string wrong = same.size() > 1  ? "twice"
                                : !line.integers ? "not a number"
                                                 : what_is_wrong(line);
      if (kind == day_kind::table_date) continue;
      if (!wrong.empty()) {
        drop(line, wrong);
        // Marking the id bad keeps its activity out of the table even when the other of its two
        // lines was fine.
        if (kind == day_kind::activity || kind == day_kind::owed)
          bad.insert(static_cast<std::uint64_t>(id));
        continue;
      }
      const auto activity = static_cast<std::uint64_t>(id);
      switch (kind) {
        case day_kind::activity:
          activities[activity].id = activity;
          activities[activity].type = static_cast<std::int32_t>(line.type);
          activities[activity].reset_date = static_cast<std::int32_t>(line.value);
          break;
        case day_kind::owed:
          owed_[activity] = &line;
          break;
        case day_kind::day_bound:
          table.day_bound = line.value;
          table.day_stamped_from = static_cast<std::int32_t>(line.type);
          table.day_until = line.id;
          break;
        case day_kind::week_bound:
          table.week_bound = line.value;
          table.week_stamped_from = static_cast<std::int32_t>(line.type);
          table.week_until = line.id;
          break;
        case day_kind::correction_bound:
          table.correction_bound = line.value;
          break;
        case day_kind::reached:
          table.reached_date = static_cast<std::int32_t>(line.value);
          break;
      }
    }
    for (const auto& entry : owed_) {
      const auto found = activities.find(entry.first);
      if (found == activities.end()) {
        // An id already bad here means its activity line was refused and logged, so the orphaned
        // owed line is skipped without a second log line.
        if (!bad.count(entry.first)) drop(*entry.second, "without its activity's line");
        continue;
      }
      const day_line_t& line = *entry.second;
      found->second.owed_week = line.type != 0;
      // The value packs two eight-digit YYYYMMDD days: dividing by owed_span_factor gives the from
      // day, the remainder the to day.
      found->second.owed_from = static_cast<std::int32_t>(line.value / owed_span_factor);
      found->second.owed_to = static_cast<std::int32_t>(line.value % owed_span_factor);
    }
    for (const auto& entry : activities) {
      if (!bad.count(entry.first)) table.activities.push_back(entry.second);
    }
    return table;
  }

 private:
  // The table counts only when it was written for the header's day: a
  // write of it refused while the reset's went through leaves it a day
  // behind.
  bool written_for_header(const std::map<key_t, std::vector<const day_line_t*>>& by_key) {
    const auto found = by_key.find({day_kind::table_date, 0});
    if (found == by_key.end()) {
      // Written before the table kept its day: read as it stands, as then.
      const bool earlier = std::all_of(by_key.begin(), by_key.end(), [](const auto& entry) {
        return entry.first.first >= day_kind::activity && entry.first.first <= day_kind::week_bound;
      });
      if (!earlier) whole("has no day");
      return earlier;
    }
    const day_line_t& line = *found->second.front();
    if (found->second.size() > 1 || !line.integers || line.value != header_) {
      whole("day[" + std::to_string(line.value) + "] is not the header's day[" +
            std::to_string(header_) + "]");
      return false;
    }
    return true;
  }

  std::string what_is_wrong(const day_line_t& line) const {
    const std::string value = std::to_string(line.value);
    switch (line.kind) {
      case day_kind::activity:
        // An activity needs a type from -1 to 3 and a real date no later than the header's day.
        if (!known_type(line.type)) return "type[" + std::to_string(line.type) + "] not known";
        if (!is_calendar_day(line.value)) return "day[" + value + "] not a date";
        if (line.value > header_)
          return "day[" + value + "] after the header's day[" + std::to_string(header_) + "]";
        return {};
      case day_kind::day_bound:
      case day_kind::week_bound:
      case day_kind::correction_bound:
        // Found by the prizes' times, the id is the row up to which they
        // matter.
        if (line.type == 0 ? line.id != 0 : line.id < line.value || line.id > next_prize_)
          return "not of the table";
        if (line.value < 1 || line.value > next_prize_)
          return "prize row[" + value + "] past the prize log's next[" +
                 std::to_string(next_prize_) + "]";
        // A place found by the prizes' times names a prize stamped on or
        // after its day.
        if (line.type != 0 && (line.kind == day_kind::correction_bound ||
                               !is_calendar_day(line.type) || line.prize_time < 0 ||
                               calendar_date(line.prize_time) < line.type))
          return "stamped from[" + std::to_string(line.type) + "] not the day of prize row[" +
                 value + "]";
        return {};
      case day_kind::reached:
        if (line.id != 0) return "not of the table";
        if (!is_calendar_day(line.value)) return "day[" + value + "] not a date";
        if (line.value < header_)
          return "day[" + value + "] before the header's day[" + std::to_string(header_) + "]";
        return {};
      case day_kind::owed: {
        const std::int64_t from = line.value / owed_span_factor;
        const std::int64_t to = line.value % owed_span_factor;
        if (line.type != 0 && line.type != 1) return "week[" + std::to_string(line.type) + "]";
        // Both packed days must be real dates with from strictly before to; a negative value is
        // refused before it is split.
        if (line.value < 0 || !is_calendar_day(from) || !is_calendar_day(to) || from >= to)
          return "days[" + value + "] not two dates in order";
        return {};
      }
      default:
        return "kind not known";
    }
  }

  void drop(const day_line_t& line, const std::string& wrong) {
    // The message names what the start falls back to: bounds are recounted from prize times,
    // activities read as reset on the header's day, anything else is left out.
    const char* as = line.kind == day_kind::day_bound || line.kind == day_kind::week_bound ||
                             line.kind == day_kind::correction_bound
                         ? "counted from the prizes' times"
                     : line.kind == day_kind::activity || line.kind == day_kind::owed
                         ? "its activity read as reset on the header's day"
                         : "left out";
    write_log(log_, logger::error, "select day rows error: table[dayreset] kind[%d] id[%d] %s; %s",
              line.kind, line.id, wrong, as);
  }

  void whole(const std::string& wrong) {
    write_log(log_, logger::error,
              "select day rows error: table[dayreset] %s; read as a file without it", wrong);
  }

  const std::int32_t header_;
  const std::int64_t next_prize_;
  // Held by reference: the caller's callback must outlive the checker, which check_day_lines
  // ensures by using the checker only as a temporary.
  const log_callback_t& log_;
  std::map<std::uint64_t, const day_line_t*> owed_;
};

}  // namespace

day_table_t check_day_lines(const std::vector<day_line_t>& lines, std::int32_t header_date,
                            std::int64_t next_prize_row, const log_callback_t& log) {
  return checker_t(header_date, next_prize_row, log).check(lines);
}

}  // namespace tapir::arena
