#include "framework/pb/prototype_cache.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "framework/pb/create_message.h"

namespace tapir::pb {

namespace {

// Room for every message type the schema files declare, with the table at
// most half full. Types beyond it are created the slow way, correctly.
constexpr std::size_t slot_count = 2048;
constexpr std::size_t slots_used_max = slot_count / 2;

struct entry_t {
  // Views the descriptor's own name, which lives as long as the program.
  std::string_view name;
  const google::protobuf::Message* prototype;
};

}  // namespace

// An open-addressing table that is only ever added to. Readers take no lock:
// a slot goes from empty to its final entry once, published with release and
// read with acquire, so every I/O thread looks types up at once without
// touching a shared lock word. Adding takes the mutex.
struct prototype_cache_t::impl {
  std::atomic<const entry_t*> slots[slot_count] = {};
  std::mutex add_mutex;
  std::vector<std::unique_ptr<entry_t>> entries;  // under add_mutex

  static std::size_t home(std::string_view name) {
    return std::hash<std::string_view>()(name) & (slot_count - 1);
  }

  const google::protobuf::Message* find(std::string_view name) const {
    for (std::size_t i = home(name);; i = (i + 1) & (slot_count - 1)) {
      const entry_t* e = slots[i].load(std::memory_order_acquire);
      if (e == nullptr) return nullptr;
      if (e->name == name) return e->prototype;
    }
  }

  void add(const google::protobuf::Message* prototype) {
    const std::string& name = prototype->GetDescriptor()->full_name();
    std::lock_guard<std::mutex> lock(add_mutex);
    if (entries.size() >= slots_used_max) return;
    std::size_t i = home(name);
    for (;; i = (i + 1) & (slot_count - 1)) {
      const entry_t* e = slots[i].load(std::memory_order_relaxed);
      if (e == nullptr) break;
      if (e->name == name) return;  // another thread was first
    }
    entries.push_back(std::make_unique<entry_t>(entry_t{name, prototype}));
    slots[i].store(entries.back().get(), std::memory_order_release);
  }
};

prototype_cache_t::prototype_cache_t() : impl_(std::make_unique<impl>()) {}

prototype_cache_t::~prototype_cache_t() = default;

message_ptr_t prototype_cache_t::create(std::string_view full_name) const {
  const google::protobuf::Message* prototype = impl_->find(full_name);
  if (prototype == nullptr) {
    prototype = generated_prototype(std::string(full_name));
    if (prototype == nullptr) return nullptr;
    impl_->add(prototype);
  }
  // shared_ptr's constructor deletes the instance itself if it cannot allocate
  // its control block.
  return message_ptr_t(prototype->New());
}

}  // namespace tapir::pb
