#pragma once

// The churn run's stand-in main server on 22201: a link that can be dropped
// (a frame header no frame can have makes the service close the link and
// connect again; the server keeps listening, so no lingering socket stops
// it from binding again), and answers to prize reports on whatever link is
// up when they fall due: after 0-2 s, one in ten after 62-70 s. Every
// report, answer, match record and query answer goes to the records.
//
//   churn::main_link_t link(rec, seed);
//   if (!link.listen()) ...;
//   ... link.announced() ...           // the service's session_type came
//   link.send(list);
//   link.drop();
//   link.stop_answering_after(t);     // answers due later are never sent

#include <chrono>
#include <cstddef>
#include <memory>

#include "bench/arena/churn_records.h"
#include "framework/pb/message_ptr.h"

namespace bench_arena::churn {

class main_link_t {
 public:
  main_link_t(records_t& rec, unsigned seed);
  // Answers still waiting are not sent.
  ~main_link_t();
  main_link_t(const main_link_t&) = delete;
  main_link_t& operator=(const main_link_t&) = delete;

  // The server on 22201; false when the port cannot be bound.
  bool listen();
  // The current link's number (1, 2, ...: one per announcement of the
  // service), 0 while dropped and before the service announced itself.
  int link() const;
  // The service announced itself on the current link.
  bool announced() const;
  // The answer to a state query on the current link said open.
  bool open() const;
  // To the service on the current link; false when there is none.
  bool send(const tapir::pb::message_ptr_t& m);
  // Drops the current link; nothing is sent until the service is back.
  // False when there was no link.
  bool drop();

  void stop_answering_after(time_point_t t);
  std::size_t answers_sent() const;
  // Reports whose answer was not sent (due after the stop, or still due).
  std::size_t answers_unsent() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace bench_arena::churn
