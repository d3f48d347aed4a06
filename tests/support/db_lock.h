#pragma once

// Another program's write lock on a database file, as a database browser or
// a backup tool holds it: an exclusive transaction on a connection of its
// own, which keeps every other connection from reading or writing until it
// ends; or an immediate one, a browser's unsaved edit, which lets readers go
// on and keeps writers out.
//
//   test_support::db_lock_t lock(path);      // BEGIN EXCLUSIVE
//   test_support::db_lock_t edit(path, test_support::db_lock_t::writers);
//   lock.release_after(std::chrono::milliseconds(1500));
//   ...                                      // released meanwhile
//   // (at the latest when it goes out of scope)

#include <sqlite3.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace test_support {

class db_lock_t {
 public:
  enum kind_t { everyone, writers };

  explicit db_lock_t(const std::string& path, kind_t kind = everyone) {
    const char* begin = kind == everyone ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE";
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
      held_ = sqlite3_exec(db_, begin, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~db_lock_t() {
    if (releaser_.joinable()) releaser_.join();
    release();
    sqlite3_close(db_);
  }
  db_lock_t(const db_lock_t&) = delete;
  db_lock_t& operator=(const db_lock_t&) = delete;

  // Whether the lock was taken.
  bool held() const { return held_; }

  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!held_) return;
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    held_ = false;
  }

  // Releases from another thread once the time has passed.
  void release_after(std::chrono::milliseconds wait) {
    releaser_ = std::thread([this, wait] {
      std::this_thread::sleep_for(wait);
      release();
    });
  }

 private:
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  bool held_ = false;
  std::thread releaser_;
};

}  // namespace test_support
