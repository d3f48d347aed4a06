/*
 * Turns one churn run's records into the printed figures. in_period_counts counts each
 * player/activity pair's prize rows in the current period. judge_limits replays the first phase's
 * reports against those counts, the report lifetime and the activity-list times. reports_past_held
 * and pairs_at_limit judge the restart against counts taken before it. print_outcome prints
 * options, holds, drop, queries, exit, row counts and limit figures, and stops at the first phase
 * that did not start.
 */
#include "bench/arena/churn_figures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "arena/pending_reports.h"

namespace bench_arena::churn {

namespace {

using clock_type = std::chrono::steady_clock;

// The service's lifetime of an unanswered report.
constexpr auto report_lifetime = tapir::arena::pending_report_lifetime;
// Whole seconds of the lifetime, used only in printed lines; the judging compares durations
// directly.
const long long lifetime_s =
    std::chrono::duration_cast<std::chrono::seconds>(report_lifetime).count();
constexpr std::chrono::milliseconds after_list(5);

// A report still unanswered never counts, whatever answered_at holds; only answers strictly before
// t count.
bool answered_before(const report_t& r, time_point_t t) { return r.answered && r.answered_at < t; }

const char* yes_no(bool b) { return b ? "yes" : "no"; }

double seconds_between(time_point_t a, time_point_t b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

// Only ids find_limited knows are counted, so the challenge is left out; a pair with no row in
// period gets no entry.
pair_counts_t in_period_counts(const std::vector<prize_row_t>& rows, const periods_t& p) {
  pair_counts_t out;
  for (const auto& row : rows) {
    const limited_t* a = find_limited(row.activity);
    if (a && in_period(*a, row.obtained, p)) ++out[{row.player, row.activity}];
  }
  return out;
}

limit_figures_t judge_limits(const phase_result_t& r, const pair_counts_t& held) {
  limit_figures_t f;
  std::map<pair_key_t, std::vector<const report_t*>> by_pair;
  // The pointers keep each pair's reports in r.reports order, and the j < i test below takes that
  // order as earlier; they point into r, which must outlive by_pair.
  for (const auto& rep : r.reports) {
    if (!find_limited(rep.activity)) continue;
    by_pair[{rep.player, rep.activity}].push_back(&rep);
    ++f.reports;
    if (rep.late && rep.answered) ++f.late_answered;
  }
  std::vector<time_point_t> lists = r.lists;
  // Sorted so upper_bound can find the last list at or before each report.
  std::sort(lists.begin(), lists.end());
  int worst_past = 0;
  for (const auto& [key, reps] : by_pair) {
    const limited_t& a = *find_limited(key.second);
    const auto h = held.find(key);
    const int rows = h == held.end() ? 0 : h->second;
    int explained = 0;
    // granted starts at the rows held and gains each report of the pair answered before this one
    // arrived; earlier pending reports count as alive unless older than the lifetime or on another
    // link, which excuses this one instead. Example: limit 3, one row held, one earlier report
    // answered, one pending 2 s on the same link: 2 + 1 = 3, at the limit.
    for (std::size_t i = 0; i < reps.size(); ++i) {
      const report_t& now = *reps[i];
      int granted = rows;
      int alive = 0;
      bool excuse = false;
      for (std::size_t j = 0; j < reps.size(); ++j) {
        const report_t& other = *reps[j];
        if (answered_before(other, now.arrived)) {
          ++granted;
          continue;
        }
        // Skips the report itself and later ones, which cannot be pending when it arrives.
        if (j >= i) continue;
        const bool expired = now.arrived - other.arrived > report_lifetime;
        const bool lost = other.link != now.link;
        // One such report excuses it, however many others are alive.
        if (expired || lost)
          excuse = true;
        else
          ++alive;
      }
      if (excuse) ++explained;
      if (granted + alive >= static_cast<int>(a.limit)) {
        ++f.at_limit;
        auto next = std::upper_bound(lists.begin(), lists.end(), now.arrived);
        // next - 1 is the last list at or before the arrival; next == begin means no list had gone
        // out yet.
        if (next != lists.begin() && now.arrived - *(next - 1) <= after_list) ++f.at_limit_after_list;
      }
    }
    // Example: limit 3, one row held, four reports with one explained: total 5 passes the limit,
    // and so do the 4 unexplained, one past it.
    const int total = rows + static_cast<int>(reps.size());
    if (total > static_cast<int>(a.limit)) ++f.pairs_over;
    const int unexplained = total - explained;
    if (unexplained > static_cast<int>(a.limit)) {
      ++f.pairs_unexplained;
      // Only a strictly larger excess replaces worst, so among equals the first pair in map order
      // stays.
      if (unexplained - static_cast<int>(a.limit) > worst_past) {
        worst_past = unexplained - static_cast<int>(a.limit);
        char text[200];
        std::snprintf(text, sizeof text, "%s %s, limit %u: %d reports, %d of them unexplained%s",
                      key.first.c_str(), a.name, a.limit, static_cast<int>(reps.size()),
                      static_cast<int>(reps.size()) - explained,
                      rows ? (", plus " + std::to_string(rows) + " rows held").c_str() : "");
        f.worst = text;
      }
    }
  }
  // Each gap between lists adds at most 5 ms, divided by the span from first to last list: lists
  // every 100 ms give 5%. Fewer than two lists leave 0 instead of dividing by a zero span.
  if (lists.size() > 1) {
    double covered = 0;
    for (std::size_t i = 0; i + 1 < lists.size(); ++i)
      covered += std::min(seconds_between(lists[i], lists[i + 1]),
                          std::chrono::duration<double>(after_list).count());
    f.after_list_share = covered / seconds_between(lists.front(), lists.back());
  }
  return f;
}

// Counts each report of a limited activity whose pair already held at least the limit in rows,
// whatever became of the report.
int reports_past_held(const phase_result_t& r, const pair_counts_t& held) {
  int n = 0;
  for (const auto& rep : r.reports) {
    const limited_t* a = find_limited(rep.activity);
    if (!a) continue;
    const auto h = held.find({rep.player, rep.activity});
    if (h != held.end() && h->second >= static_cast<int>(a->limit)) ++n;
  }
  return n;
}

int pairs_at_limit(const pair_counts_t& held) {
  int n = 0;
  for (const auto& [key, rows] : held) {
    const limited_t* a = find_limited(key.second);
    if (a && rows >= static_cast<int>(a->limit)) ++n;
  }
  return n;
}

namespace {

void print_queries(const char* what, const phase_result_t& r) {
  std::size_t answered = 0;
  std::size_t lost = 0;
  double longest = 0;
  // Queries lost with a dropped link leave the sent count and are not timed; longest covers
  // answered ones only.
  for (const auto& q : r.queries) {
    if (q.lost_with_link) {
      ++lost;
    } else if (q.answered) {
      ++answered;
      longest = std::max(longest, seconds_between(q.sent, q.answered_at));
    }
  }
  std::printf("%s: queries answered %zu of %zu sent, longest answer %.3f s", what, answered,
              r.queries.size() - lost, longest);
  if (lost) std::printf(" (%zu more were on the link when it was dropped)", lost);
  std::printf("\n");
}

void print_exit(const char* what, const phase_result_t& r) {
  // A negative exit_seconds means the service did not exit within the wait and was killed.
  if (r.exit_seconds >= 0)
    std::printf("%s: exit after SIGTERM %.3f s (code %d)\n", what, r.exit_seconds, r.exit_code);
  else
    std::printf("%s: exit after SIGTERM: NOT within %.0f s, killed\n", what, exit_wait_seconds);
}

}  // namespace

void print_outcome(const churn_outcome_t& o) {
  const options_t& a = o.options;
  const phase_result_t& r = o.first;
  std::printf(
      "churn: seed %u, %.0f s of traffic on the real arena with %d older prize rows on disk;"
      " basic config and activity list every %d-%d ms; 24 terminals at 20 won matches a second;"
      " a web-view query every 100 ms; prize answers after 0-2 s, one in ten after 62-70 s\n",
      a.seed, a.seconds, seeded_prize_rows, a.list_least_ms, a.list_most_ms);
  // A phase that never started prints only its error, since every later figure needs a run.
  if (!r.started) {
    std::printf("churn: run failed: %s\n", r.error.c_str());
    return;
  }
  if (!r.error.empty()) std::printf("churn: run cut short: %s\n", r.error.c_str());
  const holds_summary_t& h = r.holds;
  // The share is printed as 0 when the span is not positive, instead of dividing by it.
  const double held = h.write_seconds + h.read_seconds;
  std::printf(
      "holds: another program held the database %.0f%% of %.0f s: %d write holds (%d of 20 s)"
      " for %.1f s, %d read holds for %.1f s; %d could not take the file\n",
      h.span_seconds > 0 ? 100 * held / h.span_seconds : 0.0, h.span_seconds, h.writes,
      h.long_writes, h.write_seconds, h.reads, h.read_seconds, h.refused);
  // drop_at stays negative when no drop happened.
  if (r.drop_at >= 0)
    std::printf("link: dropped once at %.1f s; the service was back on the new link %.3f s later\n",
                r.drop_at, r.drop_away);
  print_queries("run", r);
  print_exit("run", r);
  std::printf("run: hung (a query unanswered, or the link down, for %.0f s): %s", hang_seconds,
              yes_no(r.hung));
  if (r.hung) std::printf(", at %.1f s", r.hung_after);
  std::printf("\n");
  std::printf("run: match rows on disk %lld of %zu matches sent (%zu records reached the main server)\n",
              o.match_rows, r.matches_sent, r.matches_recorded);
  std::printf(
      "run: prize rows on disk %lld of %zu prizes granted (answers sent; %zu reports left"
      " unanswered at the end; the %d older rows not counted)\n",
      o.prize_rows, r.answers_sent, r.answers_unsent, seeded_prize_rows);
  // The first phase is judged against rows in period at its start; the restart below uses counts
  // taken after the first phase.
  const limit_figures_t f = judge_limits(r, o.held_at_start);
  std::printf(
      "run: player/activity pairs given more reports than the limit in the period: %d of %d;"
      " beyond what the %lld s grace or a lost link explains: %d",
      f.pairs_over, pairs, lifetime_s, f.pairs_unexplained);
  if (!f.worst.empty()) std::printf(" (furthest: %s)", f.worst.c_str());
  std::printf("\n");
  std::printf(
      "run: reports sent while the pair's granted prizes plus reports unanswered for under"
      " %lld s already reached the limit: %d of %d reports; %d of them within 5 ms after an"
      " activity list (%.1f%% of the time)\n",
      lifetime_s, f.at_limit, f.reports, f.at_limit_after_list, 100 * f.after_list_share);
  if (!o.restarted) {
    std::printf("restart: not run\n");
    return;
  }
  const phase_result_t& s = o.restart;
  if (!s.started) {
    std::printf("restart: failed: %s\n", s.error.c_str());
    return;
  }
  std::printf(
      "restart: %.0f s on the same file, same traffic without holds or drop: %d reports for a"
      " player whose rows on disk already reach the limit (of %zu reports; %d of %d pairs at"
      " their limit on disk)\n",
      a.restart_seconds, reports_past_held(s, o.held_at_restart), s.reports.size(),
      pairs_at_limit(o.held_at_restart), pairs);
  print_queries("restart", s);
  print_exit("restart", s);
}

}  // namespace bench_arena::churn
