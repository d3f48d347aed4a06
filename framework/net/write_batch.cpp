#include "framework/net/write_batch.h"

#include <utility>
#include <vector>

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
  flush();
}

void write_batch_t::flush() {
  write_batch_t* owner = outermost_ ? this : open_batch;
  if (!owner || !owner->impl_) return;
  // A write may register another (it never does today): taken in turns until
  // none is left.
  std::vector<write_fn_t> writes;
  while (!owner->impl_->writes.empty()) {
    writes.swap(owner->impl_->writes);
    for (const auto& write : writes) write();
    writes.clear();
  }
}

bool write_batch_t::open() { return open_batch != nullptr; }

void write_batch_t::defer(write_fn_t write) {
  write_batch_t* owner = open_batch;
  if (!owner) {
    write();
    return;
  }
  if (!owner->impl_) owner->impl_ = std::make_unique<impl>();
  owner->impl_->writes.push_back(std::move(write));
}

}  // namespace network
