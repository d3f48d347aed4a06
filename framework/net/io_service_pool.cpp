/*
 * Starts a fixed number of I/O threads, each running its own io_context that a work guard keeps
 * from returning while idle, and hands the contexts out in turn. start fills the three vectors in
 * step, one context, guard and thread per index. next walks io_services under the mutex, so it
 * needs start to have run first with at least one context.
 */
#include "framework/net/io_service_pool.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <mutex>

#include "framework/util/crash_report.h"

namespace network {

using work_guard_t = asio::executor_work_guard<asio::io_context::executor_type>;

struct io_service_pool_t::impl {
  explicit impl(error_callback_t fn) : error_fn(std::move(fn)) {}

  error_callback_t error_fn;
  std::vector<std::shared_ptr<asio::io_context>> io_services;
  // While a guard is held, its io_context's run keeps waiting for work; releasing the guard lets
  // that thread end once its handlers are done.
  std::vector<std::shared_ptr<work_guard_t>> works;
  std::vector<std::shared_ptr<std::thread>> threads;
  std::mutex mutex;
  // Stays below io_services.size(): with 3 contexts next hands out 0, 1, 2, 0, and so on.
  std::uint32_t next_index = 0;
};

io_service_pool_t::io_service_pool_t(error_callback_t error_fn)
    : impl_(std::make_unique<impl>(std::move(error_fn))) {}

io_service_pool_t::~io_service_pool_t() = default;

void io_service_pool_t::start(std::uint32_t n) {
  if (n == 0) n = std::thread::hardware_concurrency();
  // A machine that cannot tell its thread count still gets one I/O thread.
  if (n == 0) n = 1;

  impl_->io_services.reserve(n);
  impl_->works.reserve(n);
  impl_->threads.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    auto io = std::make_shared<asio::io_context>();
    auto work = std::make_shared<work_guard_t>(io->get_executor());
    impl_->io_services.push_back(io);
    impl_->works.push_back(work);
    // The thread gets its own reference: it never reads the vectors, which
    // are still growing while it starts.
    impl* self = impl_.get();
    impl_->threads.push_back(std::make_shared<std::thread>([self, io] {
      util::install_thread_signal_stack();
      asio::error_code ec;
      io->run(ec);
      self->error_fn(ec);
    }));
  }
}

asio::io_context& io_service_pool_t::next() {
  // The lock makes each concurrent caller advance the index exactly once.
  std::lock_guard<std::mutex> lock(impl_->mutex);
  asio::io_context& io = *impl_->io_services[impl_->next_index];
  if (++impl_->next_index == impl_->io_services.size()) impl_->next_index = 0;
  return io;
}

const std::vector<std::shared_ptr<asio::io_context>>& io_service_pool_t::io_services() const {
  return impl_->io_services;
}

const std::vector<std::shared_ptr<std::thread>>& io_service_pool_t::threads() const {
  return impl_->threads;
}

}  // namespace network
