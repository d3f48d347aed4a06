#pragma once

// What the fan-out goes through: the running deskhub, a Redis server, or the
// raw forwarder. A target connects n receivers (each registered or
// subscribed before open returns) and one sender, and wraps the benchmark's
// frame in whatever the sender must write.

#include <asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/deskhub/receiver.h"

namespace test_support {
class child_process_t;
class fake_server_t;
class temp_dir_t;
}  // namespace test_support

namespace fanout {

class raw_forwarder_t;

// The receivers of one run and the threads that read them; destroyed after
// the run, threads first.
class receiver_pool_t {
 public:
  explicit receiver_pool_t(unsigned threads);
  ~receiver_pool_t();
  receiver_t& add(framing_t framing, std::size_t capacity);
  std::vector<std::unique_ptr<receiver_t>>& receivers() { return receivers_; }
  asio::io_context& io() { return io_; }
  // The reading threads' ids (for their CPU time).
  const std::vector<int>& thread_ids() const { return thread_ids_; }

 private:
  asio::io_context io_;
  std::vector<std::unique_ptr<receiver_t>> receivers_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
  std::vector<int> thread_ids_;
};

// A blocking sender socket; what comes back is read and thrown away on a
// thread of its own (Redis answers every PUBLISH).
class sender_t {
 public:
  sender_t() = default;
  ~sender_t();
  bool connect(std::uint16_t port);
  bool write(const std::string& bytes);
  void close();

 private:
  int fd_ = -1;
  std::thread drain_;
};

class target_t {
 public:
  virtual ~target_t();
  virtual std::string name() const = 0;
  // The name on the comparison lines: one word.
  virtual std::string key() const { return name(); }
  // False (with a line on stderr) when the target cannot be used.
  virtual bool ready() const = 0;
  // Why it cannot be used when its program is not installed; else empty.
  const std::string& missing() const { return missing_; }
  // The /proc stat file of what does the forwarding (a process, or a
  // thread of this one), for its CPU time; empty when there is none.
  virtual std::string cpu_stat_path() const = 0;
  // Connects n receivers into pool, then the sender.
  virtual bool open(std::size_t n, receiver_pool_t& pool, std::size_t capacity) = 0;
  virtual std::string wrap(const std::string& frame) const = 0;
  // Ends the run: the sender and the receivers leave.
  virtual void close();

  sender_t sender;

 protected:
  receiver_pool_t* pool_ = nullptr;
  std::string missing_;
};

std::unique_ptr<target_t> make_relay_target();
std::unique_ptr<target_t> make_redis_target();
std::unique_ptr<target_t> make_raw_target();

}  // namespace fanout
