#pragma once

// The churn run's steady traffic, each stream on a thread of its own: the
// basic configuration and the activity list every A-B ms (with the centre
// logins again on every new link), a web-view query every 100 ms through
// the main-server link, and 20 won matches a second from 24 terminals.
//
//   churn::traffic_t traffic(link, rec, terminals, settings);
//   traffic.start();
//   ...
//   traffic.stop_matches();        // then wait for their records
//   traffic.stop();

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/arena/churn_link.h"
#include "bench/arena/churn_plan.h"
#include "bench/arena/churn_records.h"

namespace test_support {
class fake_client_t;
}

namespace bench_arena::churn {

struct traffic_settings_t {
  int list_least_ms = 100;
  int list_most_ms = 130;
  std::chrono::milliseconds query_every{100};
  int matches_a_second = 20;
  // Numbers of the matches (in start_time) start here.
  std::uint64_t first_match = 0;
  unsigned seed = 1;
  periods_t periods;
};

// The configuration, the activity list and the 24 centre logins, as a main
// server sends them to a service that has just connected.
bool send_setup(main_link_t& link, const periods_t& p);

class traffic_t {
 public:
  traffic_t(main_link_t& link, records_t& rec,
            std::vector<test_support::fake_client_t*> terminals, traffic_settings_t settings);
  // Stops every stream still running.
  ~traffic_t();
  traffic_t(const traffic_t&) = delete;
  traffic_t& operator=(const traffic_t&) = delete;

  void start();
  void stop_matches();
  void stop();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace bench_arena::churn
