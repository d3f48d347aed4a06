#include "arena/db/kept_writes.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "arena/db/exception.h"
#include "arena/db/session.h"
#include "arena/db/transaction.h"
#include "framework/logger/write_log.h"
#include "over_watch.pb.h"

namespace tapir::arena {

namespace {

// How often the thread tries what is kept.
constexpr std::chrono::seconds try_interval{1};
// Writes stored in one transaction: the service's own writes wait for the
// connection while it runs.
constexpr std::size_t batch_limit = 1000;

// Line endings that say what became of a refused write.
const char* const kept_ending = "; kept for a later try";
const char* const stop_ending = "; not stored at stop";

}  // namespace

struct kept_writes_t::impl {
  impl(sqlitepp::session& s, log_callback_t log_fn, std::size_t max)
      : session(s), log(std::move(log_fn)), limit(max) {}

  enum class try_result_t { all_stored, more_left, held };

  void line(const kept_write_t& w, const std::string& error, const char* ending) {
    std::string row = w.row ? w.row() : std::string();
    if (w.lost_wording != nullptr && ending != kept_ending) {
      std::ostringstream worded;
      log_format(worded, w.lost_wording, row);
      row = worded.str();
    }
    write_log(log, logger::error, "%s error: %s; %s%s", w.what, error, row, ending);
  }

  static void tell(const kept_write_t& w, std::int64_t rowid) {
    if (w.fate) w.fate(rowid);
  }

  // With the mutex held.
  write_result_t keep(kept_write_t w, const std::string& error) {
    write_result_t result;
    result.error = error;
    if (kept.size() >= limit && !w.past_limit) {
      line(w, error, ("; not kept, kept writes full[" + std::to_string(limit) + "]").c_str());
      tell(w, -1);
      result.kind = write_result_t::refused;
      return result;
    }
    line(w, error, kept_ending);
    kept.push_back(std::make_unique<kept_write_t>(std::move(w)));
    result.kind = write_result_t::held;
    return result;
  }

  // One transaction of the oldest kept writes.
  try_result_t try_store() {
    sqlitepp::transaction tx(session);
    if (!tx.active()) return try_result_t::held;
    std::vector<kept_write_t*> batch;
    {
      std::lock_guard<std::mutex> lock(mutex);
      const std::size_t n = std::min(kept.size(), batch_limit);
      for (std::size_t i = 0; i < n; ++i) batch.push_back(kept[i].get());
    }
    std::vector<std::int64_t> rowids;
    rowids.reserve(batch.size());
    // A write refused for good is dropped whatever becomes of the others,
    // so that its line is written once.
    std::vector<kept_write_t*> refused;
    struct drop_refused_t {
      impl& self;
      std::vector<kept_write_t*>& refused;
      bool committed = false;
      ~drop_refused_t() {
        if (committed) return;
        for (kept_write_t* w : refused) self.drop(w);
      }
    } dropping{*this, refused};
    for (kept_write_t* w : batch) {
      write_result_t r = w->run(true);
      if (r.kind == write_result_t::held) return try_result_t::held;
      if (r.kind == write_result_t::refused) {
        line(*w, r.error, "");
        refused.push_back(w);
        rowids.push_back(-1);
        // Some refusals end the whole transaction: the others are tried
        // again as they were.
        if (!tx.active()) return try_result_t::more_left;
        continue;
      }
      rowids.push_back(r.rowid);
    }
    if (!tx.commit()) return try_result_t::held;
    dropping.committed = true;

    // Told while still kept: once a write has left the queue, its owner
    // knows what became of it.
    for (std::size_t i = 0; i < batch.size(); ++i) tell(*batch[i], rowids[i]);
    std::vector<std::unique_ptr<kept_write_t>> done;
    bool all_stored = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (std::size_t i = 0; i < batch.size(); ++i) {
        done.push_back(std::move(kept.front()));
        kept.pop_front();
      }
      stored_since += batch.size();
      all_stored = kept.empty();
      if (all_stored) {
        write_log(log, logger::info, "kept writes stored: rows[%d]", stored_since);
        stored_since = 0;
      }
    }
    return all_stored ? try_result_t::all_stored : try_result_t::more_left;
  }

  // Only the storing thread takes writes out of the queue, so w is still
  // there.
  void drop(kept_write_t* w) {
    tell(*w, -1);
    std::unique_ptr<kept_write_t> gone;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = std::find_if(kept.begin(), kept.end(),
                           [w](const std::unique_ptr<kept_write_t>& k) { return k.get() == w; });
    if (it == kept.end()) return;
    gone = std::move(*it);
    kept.erase(it);
  }

  // Tries until everything is stored or the database is held; false when
  // something is left.
  bool store_all() {
    for (;;) {
      try {
        switch (try_store()) {
          case try_result_t::all_stored:
            return true;
          case try_result_t::held:
            return false;
          case try_result_t::more_left:
            break;
        }
      } catch (const std::exception& e) {
        // A failed allocation: what is kept stays for the next try.
        write_log(log, logger::error, "kept writes error: %s", e.what());
        return false;
      }
    }
  }

  void thread_loop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait_for(lock, try_interval, [this] { return stopping; });
      if (stopping) return;
      if (kept.empty()) continue;
      lock.unlock();
      {
        std::lock_guard<std::mutex> paused(storing);
        store_all();
      }
      lock.lock();
    }
  }

  sqlitepp::session& session;
  log_callback_t log;
  const std::size_t limit;

  // Held while kept writes are stored; taken before the connection.
  mutable std::mutex storing;
  // Guards what follows.
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::unique_ptr<kept_write_t>> kept;
  // The engine's text of the last refusal for a lock: the reason of the
  // writes that join the kept ones unseen by the engine.
  std::string last_error;
  // Writes stored since the database was last free of kept ones.
  std::size_t stored_since = 0;
  bool started = false;
  bool stopping = false;
  std::thread thread;
};

kept_writes_t::kept_writes_t(sqlitepp::session& session, log_callback_t log, std::size_t limit)
    : impl_(std::make_unique<impl>(session, std::move(log), limit)) {}

kept_writes_t::~kept_writes_t() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void kept_writes_t::start() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->started) return;
  impl_->started = true;
  impl_->stopping = false;
  impl_->thread = std::thread([this] { impl_->thread_loop(); });
}

void kept_writes_t::stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->started) return;
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();

  // Held from here to the end, so no write joins the kept ones meanwhile.
  std::lock_guard<std::mutex> paused(impl_->storing);
  sqlitepp::connection_lock hold(impl_->session);
  bool left = false;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    left = !impl_->kept.empty();
  }
  if (left) impl_->store_all();
  std::deque<std::unique_ptr<kept_write_t>> lost;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    lost.swap(impl_->kept);
    impl_->started = false;
    for (const auto& w : lost) impl_->line(*w, impl_->last_error, stop_ending);
  }
  for (const auto& w : lost) impl::tell(*w, -1);
}

write_result_t kept_writes_t::write(kept_write_t w) {
  sqlitepp::connection_lock hold(impl_->session);
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->started && !impl_->kept.empty()) return impl_->keep(std::move(w), impl_->last_error);
  }
  write_result_t result = w.run(false);
  if (result.kind == write_result_t::stored) {
    impl::tell(w, result.rowid);
    return result;
  }
  if (result.kind == write_result_t::held) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->started) {
      impl_->last_error = result.error;
      return impl_->keep(std::move(w), result.error);
    }
    result.kind = write_result_t::refused;
  }
  impl_->line(w, result.error, "");
  impl::tell(w, -1);
  return result;
}

std::unique_lock<std::mutex> kept_writes_t::pause_stores() const {
  return std::unique_lock<std::mutex>(impl_->storing);
}

void kept_writes_t::for_each_match(
    const std::function<void(const ::arena::singledata&)>& fn) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (const auto& w : impl_->kept) {
    if (w->match) fn(*w->match);
  }
}

std::size_t kept_writes_t::size() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->kept.size();
}

}  // namespace tapir::arena
