#include "framework/net/write_batch.h"

#include <exception>
#include <utility>
#include <vector>

#include "framework/net/fault_point.h"

namespace network {

struct write_batch_t::impl {
  std::vector<write_fn_t> writes;
};

namespace {

// The outermost open scope of this thread; null when none is open.
thread_local write_batch_t* open_batch = nullptr;

}  // namespace

write_batch_t::write_batch_t() : outermost_(open_batch == nullptr) {
  if (outermost_) open_batch = this;
}

write_batch_t::~write_batch_t() {
  if (!outermost_) return;
  // Closed first: writes made from here on (none today) go out at once.
  open_batch = nullptr;
  try {
    flush();
  } catch (...) {
    // Nothing may leave a destructor. Every registered write has run by now;
    // one that threw (it could not hand the rest of its write over to the
    // I/O thread) gave its connection up first, as a failed write does: a
    // session ends with its error line, a link is lost and tried again.
  }
}

void write_batch_t::flush() {
  write_batch_t* owner = outermost_ ? this : open_batch;
  if (!owner || !owner->impl_) return;
  // A write may register another (it never does today): taken in turns until
  // none is left. One that throws keeps no other connection from being
  // written: the first exception leaves once every write has run.
  std::vector<write_fn_t> writes;
  std::exception_ptr failure;
  while (!owner->impl_->writes.empty()) {
    writes.swap(owner->impl_->writes);
    for (const auto& write : writes) {
      try {
        write();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    writes.clear();
  }
  if (failure) std::rethrow_exception(failure);
}

bool write_batch_t::open() { return open_batch != nullptr; }

void write_batch_t::defer(write_fn_t write) {
  write_batch_t* owner = open_batch;
  if (!owner) {
    write();
    return;
  }
  fault_point(fault_point_t::defer);
  if (!owner->impl_) owner->impl_ = std::make_unique<impl>();
  owner->impl_->writes.push_back(std::move(write));
}

}  // namespace network
