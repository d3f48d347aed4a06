/*
 * Drives the churn run's three streams, each on its own thread inside traffic_t::impl. The first
 * sends the configuration and activity list every list_least_ms to list_most_ms. The second sends
 * numbered web-view queries on the main link every query_every. The third sends won matches from
 * random terminals at matches_a_second. The list and query streams wait while the link is down.
 * stop_matches ends only the match thread, so lists and queries continue while records are
 * awaited. stop ends all three and joins them, and the destructor calls it.
 */
#include "bench/arena/churn_traffic.h"

#include <atomic>
#include <random>
#include <string>
#include <thread>

#include "bench/arena/arena_copy.h"
#include "client.pb.h"
#include "over_watch.pb.h"
#include "tapir_http.pb.h"
#include "tests/support/fake_peer.h"

namespace bench_arena::churn {

namespace {

using clock_type = std::chrono::steady_clock;
constexpr std::chrono::milliseconds idle_step(10);

// Sleeps until t in short steps; false when told to stop first.
bool sleep_until(clock_type::time_point t, const std::atomic<bool>& stop) {
  // The stop flags are checked at least every idle_step, so a stop is seen within about 10 ms even
  // when t is far off.
  for (;;) {
    if (stop || interrupted) return false;
    const auto now = clock_type::now();
    if (now >= t) return true;
    std::this_thread::sleep_for(std::min<clock_type::duration>(t - now, idle_step));
  }
}

}  // namespace

bool send_setup(main_link_t& link, const periods_t& p) {
  // Config first, then the list, then each login; the first failed send returns false.
  if (!link.send(all_day_config()) || !link.send(activity_list(p))) return false;
  for (int i = 0; i < players; ++i)
    if (!link.send(login(i))) return false;
  return true;
}

struct traffic_t::impl {
  main_link_t& link;
  records_t& rec;
  std::vector<test_support::fake_client_t*> terminals;
  traffic_settings_t s;
  std::atomic<bool> stop_all{false};
  std::atomic<bool> stop_matches{false};
  std::thread lists;
  std::thread queries;
  std::thread matches;

  impl(main_link_t& l, records_t& r, std::vector<test_support::fake_client_t*> t,
       traffic_settings_t settings)
      : link(l), rec(r), terminals(std::move(t)), s(settings) {}

  void run_lists() {
    std::mt19937 rng(s.seed * 3 + 1);
    const auto config = all_day_config();
    const auto list = activity_list(s.periods);
    // Starts as the link run_phase already configured, so setup is not resent at once.
    int configured = link.link();
    auto next = clock_type::now();
    while (sleep_until(next, stop_all)) {
      // A link number that differs from the configured one means the service reconnected. Setup is
      // resent once it has announced itself. configured moves only when that setup went out, so a
      // failed resend is tried again next round.
      const int now_link = link.link();
      // A new link: the service hears the logins again, as after a main
      // server's restart.
      if (now_link != 0 && now_link != configured && link.announced() &&
          send_setup(link, s.periods))
        configured = now_link;
      const auto at = clock_type::now();
      // The list counts as sent only when the configuration and the list both went out.
      if (now_link != 0 && link.send(config) && link.send(list)) rec.list_sent(at);
      const int span = s.list_most_ms - s.list_least_ms;
      // rng() % (span + 1) picks 0 to span inclusive. With 100 and 130, the next send comes 100 to
      // 130 ms after this one.
      next = at + std::chrono::milliseconds(s.list_least_ms +
                                            (span > 0 ? static_cast<int>(rng() % (span + 1)) : 0));
    }
  }

  void run_queries() {
    auto next = clock_type::now();
    while (sleep_until(next, stop_all)) {
      // next advances from the schedule, not from now, so slow sends do not stretch the interval.
      next += s.query_every;
      const int l = link.link();
      // No query, and no number, while the link is down or before the announcement.
      if (l == 0 || !link.announced()) continue;
      // The number is taken before the send and carried in the ip field; a failed send uncounts
      // it.
      const std::uint64_t n = rec.query_sent(l, clock_type::now());
      auto q = std::make_shared<tapir_http::arena_activilys_req>();
      q->set_ip(std::to_string(n));
      if (!link.send(q)) rec.query_unsent(n);
    }
  }

  void run_matches() {
    std::mt19937 rng(s.seed * 5 + 2);
    // 1000000 / 20 gives 50000 µs, one match every 50 ms.
    const auto step = std::chrono::microseconds(1000000 / s.matches_a_second);
    std::uint64_t number = s.first_match;
    auto next = clock_type::now();
    // Ends on stop_matches through sleep_until, or on stop_all checked after each wake.
    while (sleep_until(next, stop_matches) && !stop_all) {
      next += step;
      const int i = static_cast<int>(rng() % terminals.size());
      // The number advances even when the send fails, so no number is used twice.
      if (terminals[static_cast<std::size_t>(i)]->send(match(i, number))) rec.match_sent();
      ++number;
    }
  }
};

traffic_t::traffic_t(main_link_t& link, records_t& rec,
                     std::vector<test_support::fake_client_t*> terminals,
                     traffic_settings_t settings)
    : impl_(std::make_unique<impl>(link, rec, std::move(terminals), settings)) {}

traffic_t::~traffic_t() { stop(); }

void traffic_t::start() {
  // The threads capture this; copying is deleted, and stop() joins the threads before impl_ goes.
  impl_->lists = std::thread([this] { impl_->run_lists(); });
  impl_->queries = std::thread([this] { impl_->run_queries(); });
  impl_->matches = std::thread([this] { impl_->run_matches(); });
}

void traffic_t::stop_matches() {
  impl_->stop_matches = true;
  if (impl_->matches.joinable()) impl_->matches.join();
}

void traffic_t::stop() {
  impl_->stop_all = true;
  stop_matches();
  if (impl_->lists.joinable()) impl_->lists.join();
  if (impl_->queries.joinable()) impl_->queries.join();
}

}  // namespace bench_arena::churn
