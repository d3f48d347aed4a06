#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "framework/net/callbacks.h"

namespace asio {
class io_context;
}

namespace network {

// A fixed set of I/O threads, one io_context each, kept alive by a work
// guard and handed out round robin. Each accepted session stays on the
// io_context it was given, so its completions run on one thread, in order.
//
//   io_service_pool_t pool(on_error);
//   pool.start(10);
//   asio::io_context& io = pool.next();
//
// There is no stop of its own: the owner stops every io_context and joins
// every thread (io_services(), threads()) before the pool is destroyed.
class io_service_pool_t {
 public:
  explicit io_service_pool_t(error_callback_t error_fn);
  ~io_service_pool_t();
  io_service_pool_t(const io_service_pool_t&) = delete;
  io_service_pool_t& operator=(const io_service_pool_t&) = delete;

  // Starts n threads (0: one per hardware thread). Throws std::system_error
  // when a thread cannot be created; the threads started so far keep running.
  // When a thread's io_context stops, the thread reports run's error code
  // (success after an ordinary stop) to the error callback and ends.
  void start(std::uint32_t n);

  // The next io_context in turn.
  asio::io_context& next();

  const std::vector<std::shared_ptr<asio::io_context>>& io_services() const;
  const std::vector<std::shared_ptr<std::thread>>& threads() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace network
