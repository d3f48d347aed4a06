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

  enum class try_result_t { all_stored, more_left, held, failed };

  void line(const kept_write_t& w, const std::string& error, const char* ending) {
    std::string row = w.row ? w.row() : std::string();
    if (w.lost_wording != nullptr && ending != kept_ending) {
      std::ostringstream worded;
      log_format(worded, w.lost_wording, row);
      row = worded.str();
    }
    write_log(log, logger::error, "%s error: %s; %s%s", w.what, error, row, ending);
  }

  // Tells the owner what became of its write. Never called with the
  // connection held: a fate takes its owner's locks (the prize log's), and
  // an owner may hold those while it waits for the connection. A fate that
  // raises is logged; the write's outcome stands.
  void tell(const kept_write_t& w, std::int64_t rowid) noexcept {
    if (!w.fate) return;
    try {
      w.fate(rowid);
    } catch (const std::exception& e) {
      quiet_line(logger::error, "kept writes error: %s", e.what());
    } catch (...) {
      quiet_line(logger::error, "kept writes error: %s", "unknown exception");
    }
  }

  template <typename... Args>
  void quiet_line(logger::level_t level, const char* format, const Args&... args) noexcept {
    try {
      write_log(log, level, format, args...);
    } catch (...) {
      // Out of memory for the line as well: nothing more to do.
    }
  }

  // With the mutex held. False, with the write's line, when it cannot be
  // kept; w is then still the caller's, whose fate is to be told.
  bool keep(kept_write_t& w, const std::string& error) {
    if (kept.size() >= limit && !w.past_limit) {
      line(w, error, ("; not kept, kept writes full[" + std::to_string(limit) + "]").c_str());
      return false;
    }
    line(w, error, kept_ending);
    kept.push_back(std::make_unique<kept_write_t>(std::move(w)));
    return true;
  }

  // A BEGIN or COMMIT of the kept writes' transaction did not go through.
  // Another program's lock is the usual reason and needs no line; anything
  // else (a read-only, full or damaged file) is said once per new reason,
  // until a try stores the writes.
  // Either way the reason becomes that of the writes joining the kept ones.
  try_result_t not_begun_or_committed(const sqlitepp::transaction& tx) {
    const bool held = sqlitepp::held_by_another(tx.error_code());
    std::size_t waiting = 0;
    bool say = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!tx.error().empty()) last_error = tx.error();
      waiting = kept.size();
      say = !held && tx.error() != last_failure;
      // A lock met in between is no new reason: the same refusal after it
      // is not said again.
      if (!held) last_failure = tx.error();
    }
    if (say) {
      write_log(log, logger::error, "kept writes error: %s; rows[%d] kept for a later try",
                tx.error(), waiting);
    }
    return held ? try_result_t::held : try_result_t::failed;
  }

  // One transaction of the oldest kept writes; the fates are told once it
  // has ended, in order, and only then do the writes leave the queue.
  try_result_t try_store() {
    std::vector<kept_write_t*> batch;
    {
      std::lock_guard<std::mutex> lock(mutex);
      const std::size_t n = std::min(kept.size(), batch_limit);
      for (std::size_t i = 0; i < n; ++i) batch.push_back(kept[i].get());
    }
    // Room for everything that follows the commit, so that nothing between
    // the commit and the batch's leaving the queue can fail: a batch left in
    // the queue would be stored twice.
    std::vector<std::int64_t> rowids(batch.size(), -1);
    std::vector<std::unique_ptr<kept_write_t>> done;
    done.reserve(batch.size());
    // A write refused for good is dropped whatever becomes of the others,
    // so that its line is written once.
    std::vector<kept_write_t*> refused;
    refused.reserve(batch.size());
    struct drop_refused_t {
      impl& self;
      std::vector<kept_write_t*>& refused;
      bool committed = false;
      // Runs after the transaction below has ended.
      ~drop_refused_t() {
        if (!committed) self.drop(refused);
      }
    } dropping{*this, refused};

    try_result_t result = try_result_t::more_left;
    {
      sqlitepp::transaction tx(session);
      if (!tx.active()) return not_begun_or_committed(tx);
      for (std::size_t i = 0; i < batch.size(); ++i) {
        write_result_t r = batch[i]->run(true);
        if (r.kind == write_result_t::held) return try_result_t::held;
        if (r.kind == write_result_t::refused) {
          line(*batch[i], r.error, "");
          refused.push_back(batch[i]);
          // Some refusals end the whole transaction: the others are tried
          // again as they were.
          if (!tx.active()) return try_result_t::more_left;
          continue;
        }
        rowids[i] = r.rowid;
      }
      if (!tx.commit()) return not_begun_or_committed(tx);
      dropping.committed = true;
    }

    // Stored: from here on nothing may raise until the batch has left.
    for (std::size_t i = 0; i < batch.size(); ++i) tell(*batch[i], rowids[i]);
    const std::size_t stored_now = batch.size() - refused.size();
    bool all_stored = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (std::size_t i = 0; i < batch.size(); ++i) {
        done.push_back(std::move(kept.front()));
        kept.pop_front();
      }
      stored_since += stored_now;
      last_failure.clear();
      all_stored = kept.empty();
      if (all_stored) result = try_result_t::all_stored;
    }
    if (all_stored) {
      quiet_line(logger::info, "kept writes stored: rows[%d]", stored_since);
      stored_since = 0;
    }
    return result;
  }

  // Writes refused for good leave the queue, their owners told. Only the
  // storing thread takes writes out of the queue, so each is still there.
  void drop(const std::vector<kept_write_t*>& gone_writes) noexcept {
    for (kept_write_t* w : gone_writes) tell(*w, -1);
    std::lock_guard<std::mutex> lock(mutex);
    for (kept_write_t* w : gone_writes) {
      auto it = std::find_if(kept.begin(), kept.end(),
                             [w](const std::unique_ptr<kept_write_t>& k) { return k.get() == w; });
      if (it != kept.end()) kept.erase(it);
    }
  }

  // Tries until everything is stored or the database takes no writes;
  // false when something is left.
  bool store_all() {
    for (;;) {
      try {
        switch (try_store()) {
          case try_result_t::all_stored:
            return true;
          case try_result_t::held:
          case try_result_t::failed:
            return false;
          case try_result_t::more_left:
            break;
        }
      } catch (const std::exception& e) {
        // Raised before a commit (a failed allocation): what is kept stays
        // for the next try.
        quiet_line(logger::error, "kept writes error: %s", e.what());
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

  // Held while kept writes are stored and their fates told; taken before
  // the connection, never while it is held.
  mutable std::mutex storing;
  // Guards what follows; taken inside the connection, never around it.
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::unique_ptr<kept_write_t>> kept;
  // The engine's text of the last refusal: the reason of the writes that
  // join the kept ones unseen by the engine.
  std::string last_error;
  // The last reason, other than another program's lock, why the kept
  // writes could not be stored; its line is written once. Forgotten when a
  // try stores them.
  std::string last_failure;
  // Writes stored since the database was last free of kept ones (storing
  // thread only).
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

  // The last try. A write made meanwhile joins the kept ones (and is tried
  // or named with them) or, once the queue is swapped out below, runs on
  // its own: none goes unnamed.
  std::lock_guard<std::mutex> paused(impl_->storing);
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
  for (const auto& w : lost) impl_->tell(*w, -1);
}

write_result_t kept_writes_t::write(kept_write_t w) {
  write_result_t result;
  // Set when the write is not kept: its fate is told once the connection
  // is free again.
  std::int64_t outcome = 0;
  {
    sqlitepp::connection_lock hold(impl_->session);
    {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      if (impl_->started && !impl_->kept.empty()) {
        result.error = impl_->last_error;
        if (impl_->keep(w, result.error)) {
          result.kind = write_result_t::held;
          return result;
        }
        result.kind = write_result_t::refused;
      }
    }
    if (result.kind == write_result_t::stored) {
      result = w.run(false);
      if (result.kind == write_result_t::held) {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->started) {
          impl_->last_error = result.error;
          if (impl_->keep(w, result.error)) return result;
        } else {
          impl_->line(w, result.error, "");
        }
        result.kind = write_result_t::refused;
      } else if (result.kind == write_result_t::refused) {
        impl_->line(w, result.error, "");
      }
    }
    outcome = result.kind == write_result_t::stored ? result.rowid : -1;
  }
  impl_->tell(w, outcome);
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
