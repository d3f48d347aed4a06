/*
 * Plays the main server for the churn run. A fake server on main_server_port calls on_message for
 * each message: every announcement becomes a new link number, match records and query answers go
 * to the records, and each prize report gets an answer queued at a random due time. The answerer
 * thread sends queued answers in due order on the current link, retrying every 50 ms while none is
 * up and discarding those due after the cutoff. One mutex guards link numbers, queue and counters;
 * records_t is called from both threads.
 */
#include "bench/arena/churn_link.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "bench/arena/arena_copy.h"
#include "over_watch.pb.h"
#include "tapir_http.pb.h"
#include "tests/support/fake_peer.h"
#include "tests/support/prize_grant.h"

namespace bench_arena::churn {

namespace {

using std::chrono::milliseconds;

// A main server answers a report within a couple of seconds, a slow one
// after the service's 60 s lifetime of an unanswered report.
constexpr milliseconds quick_answer_most(2000);
constexpr milliseconds late_answer_least(62000);
constexpr milliseconds late_answer_most(70000);
// rng() % 10 == 0 makes about one report in ten late.
constexpr unsigned one_late_in = 10;
// A due answer with no link up is tried again this much later.
constexpr milliseconds retry_step(50);
// A frame header announcing a frame shorter than the header itself.
const char bad_header[] = {1, 0, 0, 0, 7, 0, 0, 0};

struct pending_answer_t {
  std::size_t report;
  tapir::pb::message_ptr_t ack;
};

}  // namespace

struct main_link_t::impl {
  records_t& rec;
  std::mt19937 rng;

  mutable std::mutex mutex;
  std::shared_ptr<test_support::fake_server_t> server;
  // Sends go to this link; 0 while dropped.
  int link = 0;
  // Announcements so far: the link the service's messages come over.
  int announced = 0;
  // The announcement number on which a state answer last said open.
  int open_on = 0;

  std::condition_variable wake;
  // Keyed by due time, so begin() is the next answer to send.
  std::multimap<time_point_t, pending_answer_t> due;
  bool stopping = false;
  bool cutoff_set = false;
  time_point_t cutoff;
  std::size_t sent = 0;
  std::size_t dropped = 0;
  std::thread answerer;

  impl(records_t& r, unsigned seed) : rec(r), rng(seed) {}

  std::shared_ptr<test_support::fake_server_t> current() const {
    std::lock_guard<std::mutex> l(mutex);
    return link != 0 ? server : nullptr;
  }

  // On the server's I/O thread.
  tapir::pb::message_ptr_t on_message(const tapir::pb::message_ptr_t& m) {
    const auto now = std::chrono::steady_clock::now();
    int number = 0;
    {
      std::lock_guard<std::mutex> l(mutex);
      // The number is taken under the lock so each message is tied to the link it came on, even
      // while drop() runs.
      if (m->GetTypeName() == "session_type") link = ++announced;
      number = announced;
    }
    if (m->GetTypeName() == "session_type") {
      // Numbers above 1 are reconnections after a drop.
      if (number > 1) rec.link_back(now);
    } else if (const auto* s = dynamic_cast<const tapir_http::arena_state_ack*>(m.get())) {
      std::lock_guard<std::mutex> l(mutex);
      if (s->is_open()) open_on = number;
    } else if (const auto* r = dynamic_cast<const tapir_http::arena_record*>(m.get())) {
      rec.match_recorded(static_cast<std::uint64_t>(r->start_time()));
    } else if (const auto* q = dynamic_cast<const tapir_http::arena_activilys_ack*>(m.get())) {
      try {
        // The query's number comes back in the ip field; text that does not parse is ignored.
        rec.query_answered(std::stoull(q->ip()), now);
      } catch (const std::exception&) {
        // Not one of the run's queries.
      }
    } else if (const auto* req = dynamic_cast<const arena::report_rewards_req*>(m.get())) {
      std::unique_lock<std::mutex> l(mutex);
      const bool late = rng() % one_late_in == 0;
      // Late waits are 62000 ms plus 0-7999 ms; quick ones are 0-1999 ms.
      const auto wait = late ? late_answer_least + milliseconds(rng() % (late_answer_most -
                                                                          late_answer_least).count())
                             : milliseconds(rng() % quick_answer_most.count());
      // The index returned here is what answer_loop later passes to answered().
      const std::size_t n = rec.add_report(req->arena_user(), req->activily_id(), number, now, late);
      due.emplace(now + wait, pending_answer_t{n, test_support::grant_of(*req)});
      l.unlock();
      // Notified after unlocking so the woken answerer can take the lock at once.
      wake.notify_all();
    }
    return nullptr;
  }

  void answer_loop() {
    std::unique_lock<std::mutex> l(mutex);
    while (!stopping) {
      if (due.empty()) {
        wake.wait(l);
        continue;
      }
      const auto when = due.begin()->first;
      if (std::chrono::steady_clock::now() < when) {
        // A new earlier answer or stop wakes it sooner.
        wake.wait_until(l, when);
        continue;
      }
      pending_answer_t a = due.begin()->second;
      due.erase(due.begin());
      // Answers due after the cutoff are counted and discarded unsent.
      if (cutoff_set && when > cutoff) {
        ++dropped;
        continue;
      }
      auto s = link != 0 ? server : nullptr;
      // The lock is released for the send so on_message on the I/O thread can take it meanwhile.
      l.unlock();
      const bool ok = s && s->send_to_last(a.ack);
      const auto now = std::chrono::steady_clock::now();
      if (ok) rec.answered(a.report, now);
      // The last reference may go here, away from the server's own thread.
      s.reset();
      l.lock();
      if (ok)
        ++sent;
      else
        due.emplace(now + retry_step, a);
    }
  }
};

main_link_t::main_link_t(records_t& rec, unsigned seed) : impl_(std::make_unique<impl>(rec, seed)) {
  impl_->answerer = std::thread([this] { impl_->answer_loop(); });
}

main_link_t::~main_link_t() {
  {
    std::lock_guard<std::mutex> l(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->answerer.join();
  // The server is moved out under the lock but destroyed when the destructor ends, after the lock
  // is released.
  std::shared_ptr<test_support::fake_server_t> s;
  {
    std::lock_guard<std::mutex> l(impl_->mutex);
    s.swap(impl_->server);
  }
}

bool main_link_t::listen() {
  auto s = std::make_shared<test_support::fake_server_t>(main_server_port);
  if (!s->listening()) return false;
  // The hook holds a raw impl pointer; impl owns the server and releases it in its destructor.
  impl* d = impl_.get();
  s->set_auto_reply([d](const tapir::pb::message_ptr_t& m) { return d->on_message(m); });
  std::lock_guard<std::mutex> l(impl_->mutex);
  impl_->server = std::move(s);
  return true;
}

int main_link_t::link() const {
  std::lock_guard<std::mutex> l(impl_->mutex);
  return impl_->link;
}

bool main_link_t::announced() const { return link() != 0; }

bool main_link_t::open() const {
  std::lock_guard<std::mutex> l(impl_->mutex);
  // An open answer from an earlier link does not count after a reconnection.
  return impl_->link != 0 && impl_->open_on == impl_->link;
}

bool main_link_t::send(const tapir::pb::message_ptr_t& m) {
  auto s = impl_->current();
  return s && s->send_to_last(m);
}

bool main_link_t::drop() {
  std::shared_ptr<test_support::fake_server_t> s;
  int number = 0;
  {
    std::lock_guard<std::mutex> l(impl_->mutex);
    s = impl_->server;
    number = impl_->link;
    // Zeroed before the bad frame goes out, so sends and due answers stop at once until the next
    // announcement.
    impl_->link = 0;
  }
  if (number == 0 || !s) return false;
  impl_->rec.link_dropped(number, std::chrono::steady_clock::now());
  return s->send_raw_to_last(std::string(bad_header, sizeof bad_header));
}

void main_link_t::stop_answering_after(time_point_t t) {
  std::lock_guard<std::mutex> l(impl_->mutex);
  impl_->cutoff_set = true;
  impl_->cutoff = t;
}

std::size_t main_link_t::answers_sent() const {
  std::lock_guard<std::mutex> l(impl_->mutex);
  return impl_->sent;
}

std::size_t main_link_t::answers_unsent() const {
  std::lock_guard<std::mutex> l(impl_->mutex);
  // Still-queued answers count too, so before the end this includes answers not yet due.
  return impl_->dropped + impl_->due.size();
}

}  // namespace bench_arena::churn
