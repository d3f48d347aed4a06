/*
 * Holds the day-edge cases' shared values and helpers: the sample activity list, outcome wording,
 * log-stamp search, preload ordering and polling for stored figures. With them it runs groups A, B
 * and C against the service under a faked clock. Each case builds a faked_arena_t in its own
 * temporary folder, starts it with a faked_clock_t, plays matches, reads back the stored figures
 * and the daily log, and turns what it saw into finding_t records with expected and happened texts
 * and a verdict. A case returns a not-measured finding as soon as a setup step fails, and the run_
 * functions stop between cases once interrupted is set. Figures are waited onto disk before a
 * stop, and the log is read only after a write-out (a stop or log_flush_wait).
 */
#include "bench/arena/day_edge_scenarios.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ctime>
#include <thread>

#include "bench/arena/arena_copy.h"
#include "bench/arena/day_edge_arena.h"
#include "bench/arena/day_edge_clock.h"
#include "bench/arena/day_edge_samples.h"
#include "core.pb.h"
#include "over_watch.pb.h"
#include "tests/support/local_time.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace bench_arena {

using std::chrono::seconds;

// quota_text and target_text are compared verbatim with a refusal's text in said(). reset_line is
// matched against a log line's whole text.
const char* const quota_text = "本活动周期您的领奖次数已达到上限！";
const char* const target_text = "上局比赛，您未完成活动达成条件，请再接再厉！";
const char* const reset_line = "clear per day user prize...";

// Every day-edge date is counted from this Wednesday in the benchmark's local zone.
std::int64_t wednesday(int hour, int minute, int second) {
  return test_support::local_time(2026, 12, 16, hour, minute, second);
}

// A fresh list on each call, so callers can keep or change theirs. Activity 1 is per_day kills
// with target 10 and perday_cnt 3. Activity 2 is per_week wins with target 5 and perday_cnt 5.
std::shared_ptr<arena::activilys> activities() {
  auto list = std::make_shared<arena::activilys>();
  auto add = [&](std::uint64_t id, const char* name, arena::info::activily_type type,
                 arena::info::activily_style style, std::uint32_t target, std::uint32_t limit) {
    arena::info* a = list->add_infos();
    a->set_id(static_cast<std::uint32_t>(id));
    a->set_name(name);
    a->set_enable(true);
    a->set_type(type);
    a->set_style(style);
    a->set_target(target);
    a->set_mode(arena::singledata::quick);
    a->set_perday_cnt(limit);
    a->set_rewards_type_info(core::reward);
    a->set_rewards_name("cola");
  };
  add(daily_kills, "kills", arena::info::per_day, arena::info::kill, kill_target, prizes_a_day);
  add(weekly_wins, "wins", arena::info::per_week, arena::info::winningcount, win_target,
      prizes_a_week);
  return list;
}

// Checks run in this order: no answer, a prize (noting an untaken grant), the quota refusal, the
// target refusal, then any other text quoted as it came.
std::string said(const outcome_t& o) {
  if (!o.judged) return "no answer";
  if (o.reported) return std::string("won the prize") + (o.granted ? "" : " (grant not taken)");
  if (o.text == quota_text) return "refused: quota (\"" + o.text + "\")";
  if (o.text == target_text) return "target not reached";
  return "refused: \"" + o.text + "\"";
}

finding_t not_measured(std::string name, std::string what, std::string why) {
  finding_t f;
  f.name = std::move(name);
  f.what = std::move(what);
  f.happened = "not measured: " + why;
  return f;
}

// Comma-separated with no trailing separator. An empty list gives an empty string.
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

finding_t::verdict_t no_prize_verdict(const outcome_t& o) {
  return !o.judged ? finding_t::not_measured : o.reported ? finding_t::fail : finding_t::pass;
}

// Keeps file order, so the stamps come file by file as read_log_lines lists them.
std::vector<std::int64_t> stamps_of(const std::vector<log_line_t>& lines, const std::string& text) {
  std::vector<std::int64_t> out;
  for (const auto& l : lines)
    if (l.text == text) out.push_back(l.at);
  return out;
}

// Every LD_PRELOAD entry gets the shim put in front, e.g. "LD_PRELOAD=/x/libfaketime.so" becomes
// "LD_PRELOAD=/y/shim.so:/x/libfaketime.so". 11 is the length of "LD_PRELOAD=". An environment
// without that entry, such as a shifted zone's, is returned unchanged.
std::vector<std::string> with_shim(std::vector<std::string> env, const std::string& shim) {
  if (shim.empty()) return env;
  for (auto& e : env)
    if (e.rfind("LD_PRELOAD=", 0) == 0) e = "LD_PRELOAD=" + shim + ":" + e.substr(11);
  return env;
}

// Polls the database for up to 5 s and returns the last figures read whether or not they matched,
// so callers compare them themselves. -1 for kills or wins accepts any value of that figure.
stored_figures_t wait_stored(const faked_arena_t& svc, const player_t& p, std::uint64_t activity,
                             long long kills, long long wins) {
  stored_figures_t f;
  test_support::wait_until([&] {
    f = stored_figures(svc.database(), p.name, activity);
    return (kills < 0 || f.kills == kills) && (wins < 0 || f.wins == wins);
  }, seconds(5));
  return f;
}

namespace {

using std::chrono::milliseconds;

// The rankings' daily time, checked by C2.
constexpr std::int64_t rank_second = 86100;   // 23:55:00

// B runs ten times as fast: a few real seconds from 23:56 to past midnight.
constexpr int recount_speed = 10;
// C: a faked day in 30 real seconds.
constexpr int schedule_speed = 2880;
// With schedule_days at 5, the run covers Wednesday through Monday, six dates in all.
constexpr int schedule_days = 5;
// The log is written out every 10 faked seconds.
constexpr milliseconds log_flush_wait(1500);

const char* const weekly_reset_line = "clear per week user prize...";
const char* const rank_line = "arena netbar rank statistic running...";

// The Sunday after that Wednesday, whose 23:58 brings the weekly reset.
std::int64_t sunday(int hour, int minute, int second) {
  return test_support::local_time(2026, 12, 20, hour, minute, second);
}

// ---- A: stopped before 23:58, started the next morning -------------------

std::vector<finding_t> missed_daily(const std::string& library) {
  // Returns A0, the check that the faked date reaches the service's file names, and then A1. It
  // returns only a single not-measured A1 when setup fails.
  std::vector<finding_t> out;
  const std::string what =
      "A1 per_day kills: Wed 20:00 matches of 5+3 kills (no prize), SIGTERM at 20:00, "
      "start Thu 10:00 on the same file, a 2-kill match";
  test_support::temp_dir_t dir("day_edge_a1");
  faked_arena_t svc(dir, library, all_day_config(), activities());
  faked_clock_t evening(wednesday(20, 0, 0), 1);
  if (!svc.start(evening)) return {not_measured("A1", what, svc.error())};
  const outcome_t a = svc.play(first_player, 5, false, daily_kills);
  const outcome_t b = svc.play(first_player, 3, false, daily_kills);
  if (!a.judged || !b.judged || a.reported || b.reported)
    return {not_measured("A1", what, "the evening's matches: " + said(a) + ", " + said(b))};
  // Waiting for 8 on disk makes sure the stop cannot lose the evening's kills before the restart.
  const stored_figures_t stored = wait_stored(svc, first_player, daily_kills, 8, -1);
  const std::int64_t stopped = evening.now();
  svc.stop();
  const auto first_files = log_file_names(svc.log_folder());

  // Thursday 10:00, well past Wednesday's 23:58, which the service never saw run.
  faked_clock_t morning(test_support::local_time(2026, 12, 17, 10, 0, 0), 1);
  if (!svc.start(morning)) return {not_measured("A1", what, svc.error())};
  const outcome_t c = svc.play(first_player, 2, false, daily_kills);
  const auto files = log_file_names(svc.log_folder());
  svc.stop();

  finding_t seen;
  seen.name = "A0";
  seen.what = "the service sees the faked clock (its daily log file is named by the date)";
  seen.expected = "log/arena-20261216.log after the Wednesday run, arena-20261217.log after Thursday's";
  seen.happened = "after Wednesday: " + join(first_files) + "; after Thursday: " + join(files);
  // A0 needs both dated files, so a service still on the real clock fails it.
  const bool wed_file =
      std::find(first_files.begin(), first_files.end(), "arena-20261216.log") != first_files.end();
  const bool thu_file =
      std::find(files.begin(), files.end(), "arena-20261217.log") != files.end();
  seen.verdict = wed_file && thu_file ? finding_t::pass : finding_t::fail;
  out.push_back(seen);

  finding_t f;
  f.name = "A1";
  f.what = what;
  f.expected = "no prize: Wednesday's 8 kills go with the 23:58 reset missed while down (2 of 10 today)";
  f.happened = (c.reported ? "won the 10-kill prize with Wednesday's 8 kills" : said(c)) +
               " (stopped at " + clock_text(stopped) + "; Wednesday's row on disk: kills " +
               std::to_string(stored.kills) + ")";
  f.verdict = no_prize_verdict(c);
  out.push_back(f);
  return out;
}

// Case A2 is the weekly counterpart: four Sunday wins, a restart on Monday past Sunday's weekly
// reset, and one more win that would make 5.
finding_t missed_weekly(const std::string& library) {
  const std::string what =
      "A2 per_week wins (target 5): Sun 2026-12-20 20:00 four won matches (no prize), SIGTERM, "
      "start Mon 10:00 on the same file, one won match";
  test_support::temp_dir_t dir("day_edge_a2");
  faked_arena_t svc(dir, library, all_day_config(), activities());
  faked_clock_t evening(sunday(20, 0, 0), 1);
  if (!svc.start(evening)) return not_measured("A2", what, svc.error());
  for (int i = 0; i < 4; ++i) {
    const outcome_t o = svc.play(first_player, 0, true, weekly_wins);
    if (!o.judged || o.reported) return not_measured("A2", what, "Sunday's match: " + said(o));
  }
  // Waits for exactly 4 wins stored, whatever the kills.
  const stored_figures_t stored = wait_stored(svc, first_player, weekly_wins, -1, 4);
  svc.stop();
  faked_clock_t morning(test_support::local_time(2026, 12, 21, 10, 0, 0), 1);
  if (!svc.start(morning)) return not_measured("A2", what, svc.error());
  const outcome_t c = svc.play(first_player, 0, true, weekly_wins);
  svc.stop();
  finding_t f;
  f.name = "A2";
  f.what = what;
  f.expected = "no prize: last week's 4 wins are gone (1 of 5 this week)";
  f.happened = (c.reported ? "won the 5-win prize with last week's 4 wins" : said(c)) +
               " (Sunday's row on disk: wins " + std::to_string(stored.wins) + ")";
  f.verdict = no_prize_verdict(c);
  return f;
}

// Case A3 starts the service after 23:58 but before midnight of the same date, so the reset is
// already due at start. It uses a zone-shifted clock at the real pace, without libfaketime.
finding_t started_after_reset_time(const std::string& library) {
  const std::string what =
      "A3 per_day kills: 20:00 8 kills, SIGTERM, start 23:59:40 the same day (after 23:58, before "
      "midnight; a zone of its own, not libfaketime), a 2-kill match at 00:00:05";
  // A day whose 22:00 lies within 12 hours of now: both zones stay within
  // a day of UTC.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  // The local date of now minus 10 hours. For example, at local 10:00 this is today, whose 22:00
  // is 12 hours ahead; at 09:59 it is yesterday, whose 22:00 was 11 h 59 min ago. Either way,
  // 20:00 and 23:59:40 of that date stay within a day of now, as zone_shifted needs.
  const std::int64_t ymd = local_ymd(now - 36000);
  // 20261216 splits into year 2026, month 12 and day 16.
  const int y = static_cast<int>(ymd / 10000), m = static_cast<int>(ymd / 100 % 100),
            d = static_cast<int>(ymd % 100);
  test_support::temp_dir_t dir("day_edge_a3");
  faked_arena_t svc(dir, library, all_day_config(), activities());
  faked_clock_t evening = faked_clock_t::zone_shifted(test_support::local_time(y, m, d, 20, 0, 0));
  if (!svc.start(evening)) return not_measured("A3", what, svc.error());
  const outcome_t a = svc.play(first_player, 8, false, daily_kills);
  if (!a.judged || a.reported) return not_measured("A3", what, "the evening's match: " + said(a));
  wait_stored(svc, first_player, daily_kills, 8, -1);
  svc.stop();
  faked_clock_t late = faked_clock_t::zone_shifted(test_support::local_time(y, m, d, 23, 59, 40));
  if (!svc.start(late)) return not_measured("A3", what, svc.error());
  // 25 s after the 23:59:40 start puts the match at 00:00:05, past midnight.
  if (!late.wait_until(test_support::local_time(y, m, d, 23, 59, 40) + 25))
    return not_measured("A3", what, "interrupted");
  const outcome_t c = svc.play(first_player, 2, false, daily_kills);
  // Gives the log its write-out before the reset lines are read.
  std::this_thread::sleep_for(log_flush_wait);
  const auto resets = stamps_of(read_log_lines(svc.log_folder()), reset_line);
  svc.stop();
  std::vector<std::string> at;
  for (auto t : resets) at.push_back(local_text(t));
  finding_t f;
  f.name = "A3";
  f.what = what;
  f.expected = "no prize: the evening's kills are reset (the reset due at start works on the list)";
  f.happened = (c.reported ? "won the 10-kill prize with the evening's 8 kills" : said(c)) +
               " (reset lines: " + (at.empty() ? std::string("none") : join(at)) + ")";
  f.verdict = no_prize_verdict(c);
  return f;
}

// ---- B: a recount between 23:58 and midnight -------------------------------

struct recount_case_t {
  bool week;  // Sunday, activity 2; else Wednesday, activity 1
  bool drop;  // the link dropped at 23:58:30
};

// The player's prizes of the period, one after another; false with why.
bool fill_quota(faked_arena_t& svc, const recount_case_t& c, std::string& why) {
  // Activity 2 needs 5 prizes of 5 wins each. Activity 1 needs 3 prizes of one 10-kill match each.
  const std::uint32_t prizes = c.week ? prizes_a_week : prizes_a_day;
  for (std::uint32_t p = 0; p < prizes; ++p) {
    if (c.week) {
      for (std::uint32_t w = 1; w <= win_target; ++w) {
        const outcome_t o = svc.play(first_player, 0, true, weekly_wins);
        // Each prize must be reported exactly on its 5th win and granted. An early report or a
        // missing one stops the fill with the reason.
        if (!o.judged || o.reported != (w == win_target) || (o.reported && !o.granted)) {
          why = "prize " + std::to_string(p + 1) + ", win " + std::to_string(w) + ": " + said(o);
          return false;
        }
      }
    } else {
      const outcome_t o = svc.play(first_player, kill_target, false, daily_kills);
      if (!o.reported || !o.granted) {
        why = "prize " + std::to_string(p + 1) + ": " + said(o);
        return false;
      }
    }
  }
  return true;
}

// Case B: the quota is filled before 23:58, then the day or week rolls over in the same process at
// x10, optionally after a dropped link at 23:58:30 that makes the main server send the list again.
// It returns the main finding and, with a drop, a control finding for a second player.
std::vector<finding_t> recount(const std::string& library, const recount_case_t& c) {
  const std::string day_name = c.week ? "Sun" : "Wed";
  const std::string next_name = c.week ? "Mon" : "Thu";
  // The drop cases are B1 and B3. The primed tags B1' and B3' are the no-drop controls.
  const std::string tag = std::string(c.week ? "B3" : "B1") + (c.drop ? "" : "'");
  const std::string what =
      tag + (c.week ? " per_week wins: the week's 5 prizes by Sun 23:57" :
                      " per_day kills: the day's 3 prizes by Wed 23:57") +
      ", 23:58 reset, " +
      (c.drop ? "23:58:30 main server's link dropped, reconnect, list again (recount)"
              : "no drop (no recount; control)") +
      ", " + next_name + " 00:00:10 " + (c.week ? "5 won matches" : "a 10-kill match") +
      " (same process, x" + std::to_string(recount_speed) + ")";
  const std::uint64_t activity = c.week ? weekly_wins : daily_kills;
  const std::int64_t base = c.week ? sunday(0, 0, 0) : wednesday(0, 0, 0);

  test_support::temp_dir_t dir(c.week ? "day_edge_b3" : "day_edge_b1");
  faked_arena_t svc(dir, library, all_day_config(), activities());
  // Started before 23:55: a timer already due at start is lost under
  // libfaketime (the rankings' would be).
  faked_clock_t clock(base + 23 * 3600 + 54 * 60 + 50, recount_speed);
  // Starts at 23:54:50, ten faked seconds before the 23:55 rankings.
  if (!svc.start(clock)) return {not_measured(tag, what, svc.error())};
  std::string why;
  if (!fill_quota(svc, c, why)) return {not_measured(tag, what, "filling the quota: " + why)};
  // One more match past the full quota, reported only in the context text.
  const outcome_t over = c.week ? svc.play(first_player, 0, true, activity)
                                : svc.play(first_player, kill_target, false, activity);
  // The control player: progress short of the target before 23:58.
  for (int i = 0; i < (c.week ? 4 : 1); ++i) {
    // The second player stays short of the target: 4 wins or 8 kills. Its play after midnight then
    // shows whether its progress was reset.
    const outcome_t o = c.week ? svc.play(second_player, 0, true, activity)
                               : svc.play(second_player, 8, false, activity);
    if (!o.judged || o.reported) return {not_measured(tag, what, "control player: " + said(o))};
  }
  const std::int64_t ready = clock.now();
  // The quota must be full at least 10 faked seconds (1 real second at x10) before the reset.
  // Otherwise the case measures nothing.
  if (ready >= base + daily_reset_second - 10)
    return {not_measured(tag, what, "the quota was filled only at " + clock_text(ready))};

  std::int64_t recounted = 0;
  if (!clock.wait_until(base + daily_reset_second + 30))
    return {not_measured(tag, what, "interrupted")};
  if (c.drop) {
    if (!svc.drop_link()) return {not_measured(tag, what, svc.error())};
    recounted = clock.now();
  }
  // 00:00:10 of the next date, one fixed day of 86400 s after base.
  if (!clock.wait_until(base + day + 10)) return {not_measured(tag, what, "interrupted")};
  const std::int64_t judged_at = clock.now();
  outcome_t first;
  int won_at = 0;
  // The weekly case plays 5 wins and records the first one that reports, while the daily case
  // plays a single 10-kill match. first keeps the opening outcome for the verdict.
  for (std::uint32_t w = 1; w <= (c.week ? win_target : 1); ++w) {
    const outcome_t o = c.week ? svc.play(first_player, 0, true, activity)
                               : svc.play(first_player, kill_target, false, activity);
    if (w == 1) first = o;
    if (o.reported && won_at == 0) won_at = static_cast<int>(w);
  }
  // The control player's single win or 2 kills, which would reach the target only if the pre-23:58
  // progress survived.
  const outcome_t control = c.week ? svc.play(second_player, 0, true, activity)
                                   : svc.play(second_player, 2, false, activity);
  std::this_thread::sleep_for(log_flush_wait);
  const auto lines = read_log_lines(svc.log_folder());
  svc.stop();

  std::vector<std::string> resets;
  for (auto t : stamps_of(lines, c.week ? weekly_reset_line : reset_line)) resets.push_back(local_text(t));
  const std::string context =
      "; over the limit before 23:58: " + said(over) + "; reset lines: " +
      (resets.empty() ? std::string("none") : join(resets)) +
      (c.drop ? "; recount done at " + clock_text(recounted) : std::string()) +
      "; judged from " + clock_text(judged_at);

  std::vector<finding_t> out;
  finding_t f;
  f.name = tag;
  f.what = what;
  f.expected = c.week ? "won at the 5th win: Monday starts a new week of 5 prizes"
                      : "won: Thursday's limit of 3 is whole";
  // Prefers a won prize. Otherwise it shows the first outcome, noting when the quota refusal means
  // the last period's prizes were still counted.
  if (won_at > 0) {
    f.happened = "won the prize" + (c.week ? " at win " + std::to_string(won_at) : std::string());
  } else if (first.judged) {
    f.happened = (c.week ? "no prize in 5 wins; the first " : "") + said(first) +
                 (first.text == quota_text
                      ? std::string(" with last ") + (c.week ? "week's" : "day's") + " prizes counted"
                      : std::string());
  } else {
    f.happened = "no answer";
  }
  f.happened += context;
  // Passing needs the prize exactly at the last play: the 5th win weekly, the first match daily.
  // For example, a weekly win at 3 also fails.
  f.verdict = !first.judged ? finding_t::not_measured
              : won_at == static_cast<int>(c.week ? win_target : 1) ? finding_t::pass
                                                                    : finding_t::fail;
  out.push_back(f);

  // Control findings B2 and B4 exist only in the drop cases.
  if (c.drop) {
    finding_t g;
    g.name = std::string(c.week ? "B4" : "B2");
    g.what = g.name + (c.week ? " control, same run: p2 with 4 wins on Sunday evening, running across "
                                "Sunday's 23:58, 1 win on Monday 00:00"
                              : " control, same run: p2 with 8 kills on Wednesday evening, running "
                                "across 23:58, 2 kills on Thursday 00:00");
    g.expected = "no prize (the reset ran while the service did)";
    g.happened = said(control);
    g.verdict = no_prize_verdict(control);
    out.push_back(g);
  }
  return out;
}

// ---- C: the schedule over several faked days -------------------------------

finding_t schedule_finding(const std::string& name, const std::string& what, const char* line,
                           std::int64_t second, const std::vector<log_line_t>& lines,
                           std::int64_t first_day, int days, bool sundays_only, int speed) {
  finding_t f;
  f.name = name;
  f.what = what;
  std::vector<std::int64_t> due;
  // One due time per date from first_day through first_day + days, each at the same second of day.
  // For Sundays only, the rest are dropped by the weekday at the start of local_text.
  for (int d = 0; d <= days; ++d) {
    const std::int64_t at = first_day + d * day + second;
    // A Sunday's: weekday from the local date.
    if (sundays_only && local_text(at).rfind("Sun", 0) != 0) continue;
    due.push_back(at);
  }
  // All stamps of the wanted line, in file order.
  const auto seen = stamps_of(lines, line);
  std::vector<std::string> texts;
  std::int64_t worst = 0;
  std::int64_t first_late = -1;
  std::int64_t last_late = 0;
  bool missing = false;
  for (std::size_t i = 0; i < due.size(); ++i) {
    // The run nearest to each due time, on its own date or just after.
    std::int64_t best = -1;
    // A run counts for a due time only from an hour before to twelve hours after it, and the
    // nearest in either direction wins. For example, for due Thu 23:58:00 with runs at 23:58:09
    // and Fri 23:58:05, only 23:58:09 falls in the window, so late is +9.
    for (auto t : seen)
      if (t >= due[i] - 3600 && t < due[i] + 12 * 3600 && (best < 0 || std::llabs(t - due[i]) < std::llabs(best - due[i])))
        best = t;
    // A due time with no run in its window marks the finding as missing and prints only the date
    // part of its text.
    if (best < 0) {
      missing = true;
      texts.push_back(local_text(due[i]).substr(0, 14) + " none");
      continue;
    }
    // worst keeps the largest absolute lateness. first_late and last_late give the drift from the
    // first matched day to the last.
    const std::int64_t late = best - due[i];
    worst = std::max<std::int64_t>(worst, std::llabs(late));
    if (first_late < 0) first_late = late;
    last_late = late;
    texts.push_back(local_text(best) + " (" + (late >= 0 ? "+" : "") + std::to_string(late) + " s)");
  }
  // One faked second is 1/speed real seconds: the timer's wake-up (a few
  // real ms) shows as a few faked seconds, and must not add up day by day.
  const std::int64_t slack = std::max<std::int64_t>(2, speed * 5 / 1000);
  // At x2880 the slack is 2880 * 5 / 1000 = 14 faked seconds. At x599 and below, the floor of 2
  // holds.
  f.expected = "every day at " + clock_text(first_day + second) + " (within " + std::to_string(slack) +
               " faked s = 5 real ms at x" + std::to_string(speed) + "), no drift";
  f.happened = std::to_string(seen.size()) + " runs: " + join(texts);
  // Drift is shown only when at least two due times exist and the first of them matched.
  if (due.size() >= 2 && first_late >= 0)
    f.happened += "; drift " + std::to_string(last_late - first_late) + " s over " +
                  std::to_string(due.size() - 1) + (sundays_only ? " weeks" : " days");
  // Not measured only when no due time exists. Any missing date, or any run off by more than the
  // slack, fails.
  f.verdict = due.empty() ? finding_t::not_measured
              : !missing && worst <= slack ? finding_t::pass : finding_t::fail;
  return f;
}

}  // namespace

// Runs A0/A1, A2 and A3 in that order, stopping early once interrupted is set.
std::vector<finding_t> run_missed_resets(const std::string& library) {
  std::vector<finding_t> out = missed_daily(library);
  if (interrupted) return out;
  out.push_back(missed_weekly(library));
  if (interrupted) return out;
  out.push_back(started_after_reset_time(library));
  return out;
}

std::vector<finding_t> run_recounts(const std::string& library) {
  std::vector<finding_t> out;
  // Order: B1 with its control B2, then B1', then B3 with B4, then B3'.
  for (const recount_case_t c : {recount_case_t{false, true}, recount_case_t{false, false},
                                 recount_case_t{true, true}, recount_case_t{true, false}}) {
    if (interrupted) break;
    for (auto& f : recount(library, c)) out.push_back(std::move(f));
  }
  return out;
}

std::vector<finding_t> run_schedule(const std::string& library) {
  const std::string what = "C over " + std::to_string(schedule_days + 1) +
                           " faked days from Wed 2026-12-16 23:50 at x" +
                           std::to_string(schedule_speed) + ": ";
  test_support::temp_dir_t dir("day_edge_c");
  // The config folder must exist before the log level file is written into it.
  std::filesystem::create_directories(dir.file("config"));
  // Debug lines on: the timed voice advertisement then logs a line every
  // faked minute, so every day's file has lines near its midnight.
  test_support::write_file(dir.file("config/config.ini"), "[log]\nlevel=1\n");
  auto config = all_day_config();
  config->set_timing_voice_enable(true);
  config->set_timing_voice_duration(1);
  faked_arena_t svc(dir, library, config, activities());
  const std::int64_t first_day = wednesday(0, 0, 0);
  // Starts 8 faked minutes before Wednesday's reset at x2880, so the whole six-date run takes
  // about 150 real seconds.
  faked_clock_t clock(wednesday(23, 50, 0), schedule_speed);
  const auto real_start = std::chrono::steady_clock::now();
  if (!svc.start(clock)) return {not_measured("C", what, svc.error())};
  // 86370 is 23:59:30, so end falls on Monday, five days after Wednesday, after that day's reset.
  const std::int64_t end = first_day + schedule_days * day + 86370;  // the last day's 23:59:30
  if (!clock.wait_until(end)) return {not_measured("C", what, "interrupted")};
  // After the wait, the last lines are given their write-out before the folder is read.
  std::this_thread::sleep_for(log_flush_wait);
  const double real_seconds = seconds_since(real_start);
  const auto lines = read_log_lines(svc.log_folder());
  const auto files = log_file_names(svc.log_folder());
  svc.stop();

  // The timed advertisement logs every faked minute while the timers run;
  // under libfaketime at a speed-up they may stop for good (a timer due at
  // once is armed as a 1 ns absolute timerfd time, which libfaketime moves
  // far off). Then nothing after that is the service's doing.
  std::int64_t last = 0;
  // The latest stamp in any file, which shows how far the service's timers got.
  for (const auto& l : lines) last = std::max(last, l.at);
  // More than a faked hour of silence before the end means the per-minute advertisement stopped.
  // The whole of group C is then reported as one not-measured finding instead of C1 to C5.
  if (last < end - 3600) {
    return {not_measured("C", what + "reset, rankings, daily files",
                         "the service's timers stopped at " + local_text(last) + " (of " +
                             local_text(end) + ", " + std::to_string(lines.size()) +
                             " lines; reset lines " +
                             std::to_string(stamps_of(lines, reset_line).size()) + ", first " +
                             (stamps_of(lines, reset_line).empty()
                                  ? std::string("none")
                                  : local_text(stamps_of(lines, reset_line).front())) +
                             "): libfaketime loses a timer that is due at once at this speed")};
  }
  std::vector<finding_t> out;
  out.push_back(schedule_finding("C1", what + "\"" + reset_line + "\"", reset_line,
                                 daily_reset_second, lines, first_day, schedule_days, false,
                                 schedule_speed));
  out.push_back(schedule_finding("C2", what + "\"" + rank_line + "\"", rank_line, rank_second, lines,
                                 first_day, schedule_days, false, schedule_speed));
  // The weekly reset shares the daily reset second, but only Sundays are due. Over this span only
  // Sunday 2026-12-20 is due, so no drift is printed.
  out.push_back(schedule_finding("C3", what + "\"" + weekly_reset_line + "\" (Sundays)",
                                 weekly_reset_line, daily_reset_second, lines, first_day,
                                 schedule_days, true, schedule_speed));

  finding_t files_f;
  files_f.name = "C4";
  files_f.what = what + "every log line in the file of its own date (midnight reopen)";
  files_f.expected = std::to_string(schedule_days + 1) + " daily files, no line in another day's file";
  std::size_t misplaced = 0;
  std::string example;
  // Each line whose stamp's date differs from its file's date is misplaced. example keeps the last
  // one found.
  for (const auto& l : lines) {
    if (local_ymd(l.at) == l.file_ymd) continue;
    ++misplaced;
    example = local_text(l.at) + " in arena-" + std::to_string(l.file_ymd) + ".log";
  }
  files_f.happened = std::to_string(files.size()) + " files (" + join(files) + "), " +
                     std::to_string(lines.size()) + " lines, " + std::to_string(misplaced) +
                     " in another day's file" + (misplaced ? " (latest: " + example + ")" : "");
  // Passing needs no misplaced line and one file per date, six here. An empty log is not measured.
  files_f.verdict = lines.empty() ? finding_t::not_measured
                    : misplaced == 0 && files.size() == static_cast<std::size_t>(schedule_days + 1)
                        ? finding_t::pass
                        : finding_t::fail;
  out.push_back(files_f);

  finding_t clock_f;
  clock_f.name = "C5";
  clock_f.what = "the steady clock under libfaketime (the timers' 24 h intervals)";
  clock_f.expected = "observation";
  // Two or more reset lines within about 150 real seconds can only come from 24-hour intervals
  // measured on the sped-up clock.
  const auto resets = stamps_of(lines, reset_line);
  clock_f.happened =
      resets.size() >= 2
          ? "faked at the speed-up: " + std::to_string(resets.size()) + " resets 24 faked hours apart in " +
                std::to_string(static_cast<int>(real_seconds)) + " real s (the default; "
                "FAKETIME_DONT_FAKE_MONOTONIC=1 would leave the 24 h intervals real)"
          : "not faked, or no reset ran: " + std::to_string(resets.size()) + " reset line(s) in " +
                std::to_string(static_cast<int>(real_seconds)) + " real s";
  clock_f.verdict = resets.size() >= 2 ? finding_t::pass : finding_t::not_measured;
  out.push_back(clock_f);
  return out;
}

}  // namespace bench_arena
