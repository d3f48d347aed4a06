#pragma once

// Writes the engine refused because another program held the database (a
// database browser's unsaved edit, a backup's copy): kept in memory, in
// order, and stored by a thread of their own once the database takes writes
// again. While any write is kept, every later one joins them unseen by the
// engine, so rows reach the file in the order they were made and no thread
// of the service waits on the other program write by write.
//
//   kept_writes_t kept(session, log, 10000);
//   kept.start();                          // from here on held writes are kept
//   kept.write(std::move(w));              // stored now, or kept
//   kept.stop(std::chrono::seconds(2));    // one more try; the rest named
//
// Each write runs on the connection while its lock is held, so nothing waits
// in the engine unless its busy timeout says so: the owner sets it to 0 while
// writes are kept.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "framework/logger/level.h"

namespace arena {
class singledata;
}

namespace sqlitepp {
class session;
}

namespace tapir::arena {

// How one run of a write went.
struct write_result_t {
  enum kind_t {
    stored,
    // Another connection holds the database: the same write can succeed later.
    held,
    // Refused for good (a constraint, a full disk, a damaged file).
    refused,
  };
  kind_t kind = stored;
  std::string error;       // the engine's text, when not stored
  std::int64_t rowid = 0;  // an insert's new row id, when stored
};

struct kept_write_t {
  // The operation, first word of its lines.
  const char* what = "";
  // The row's identifying values, for its lines: enough to restore it by hand.
  std::function<std::string()> row;
  // How the row reads in the line of a write that is lost ("%s" is row());
  // null: as row() alone.
  const char* lost_wording = nullptr;
  // Runs the write on the connection, which the caller holds. in_transaction:
  // inside the kept writes' own transaction, which the write must not end.
  std::function<write_result_t(bool in_transaction)> run;
  // Told once what became of the write: the row id when it is stored (0 for
  // a write without one), -1 when it is lost. May be empty. Never told with
  // the connection held, so it may take its owner's locks; what it raises
  // is logged and changes nothing of the write.
  std::function<void(std::int64_t rowid)> fate;
  // A kept match row, which the selects of matches count as stored.
  std::shared_ptr<const ::arena::singledata> match;
  // Kept even past the limit: losing it would bring back what it deletes,
  // or lose a prize the player was granted.
  bool past_limit = false;
};

class kept_writes_t {
 public:
  // limit: how many writes are kept at most; past it a write is lost with
  // its line.
  kept_writes_t(sqlitepp::session& session, log_callback_t log, std::size_t limit);
  // Stops without the last try: whatever is kept is lost.
  ~kept_writes_t();
  kept_writes_t(const kept_writes_t&) = delete;
  kept_writes_t& operator=(const kept_writes_t&) = delete;

  // From here on a held write is kept, and the thread tries what is kept
  // every second. Before, a held write is refused like any other.
  void start();
  // Ends the thread, tries what is kept once more (the caller may let the
  // engine wait for the lock meanwhile) and writes one line for each write
  // still not stored. Writes that follow run as before start. The owner
  // stops making writes first: one made during the stop is stored or named,
  // but may come after the last try.
  void stop();

  // Runs the write now, or keeps it behind the writes kept before it. A write
  // refused for good (or past the limit) writes its line and is lost.
  // Raises only what the write itself raises.
  write_result_t write(kept_write_t w);

  // Keeps the thread from storing anything while the lock lives, so that a
  // select of matches and a look at the kept ones see each row once: on
  // disk or kept. Writes go on meanwhile.
  std::unique_lock<std::mutex> pause_stores() const;
  // Calls fn for every kept match row, oldest first.
  void for_each_match(const std::function<void(const ::arena::singledata&)>& fn) const;

  // Writes kept now; a write leaves only after its fate has been told.
  std::size_t size() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace tapir::arena
