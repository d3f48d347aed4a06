#include "framework/pb/prototype_cache.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "framework/pb/create_message.h"
#include "framework/pb/share_message.h"

namespace tapir::pb {

namespace {

// Room for every message type the schema files declare, with the table at
// most half full. Types beyond it are created the slow way, correctly.
constexpr unsigned slot_bits = 11;
constexpr std::size_t slot_count = std::size_t{1} << slot_bits;
constexpr std::size_t slots_used_max = slot_count / 2;

struct entry_t {
  // Views the descriptor's own name, which lives as long as the program.
  std::string_view name;
  const google::protobuf::Message* prototype;
};

// Names are short and differ mostly at the end, or in length: the first,
// middle and last eight bytes with the length, multiplied to spread them.
// A fraction of std::hash's cost; names that share a slot only probe on.
// Every input bit reaches the top bits of the last product: use those.
std::uint64_t name_hash(std::string_view name) {
  const char* p = name.data();
  const std::size_t n = name.size();
  std::uint64_t head = 0, middle = 0, tail = 0;
  if (n >= 8) {
    std::memcpy(&head, p, 8);
    std::memcpy(&middle, p + (n - 8) / 2, 8);
    std::memcpy(&tail, p + n - 8, 8);
  } else {
    for (std::size_t i = 0; i < n; ++i) head = head << 8 | static_cast<unsigned char>(p[i]);
  }
  std::uint64_t h = (head ^ n) * 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 29) ^ middle) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 32) ^ tail) * 0x94D049BB133111EBull;
  return h;
}

}  // namespace

// An open-addressing table that is only ever added to. Readers take no lock:
// a slot goes from empty to its final entry once, published with release and
// read with acquire, so every I/O thread looks types up at once without
// touching a shared lock word. Adding takes the mutex.
struct prototype_cache_t::impl {
  std::atomic<const entry_t*> slots[slot_count] = {};
  std::mutex add_mutex;
  std::vector<std::unique_ptr<entry_t>> entries;  // under add_mutex

  static std::size_t home(std::string_view name) { return name_hash(name) >> (64 - slot_bits); }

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
  return share_message(prototype->New());
}

}  // namespace tapir::pb
