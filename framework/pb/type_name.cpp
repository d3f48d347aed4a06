#include "framework/pb/type_name.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace tapir::pb {

namespace {

// Room for every generated message type with the table at most half full;
// types beyond it are named the slow way, correctly.
constexpr std::size_t slot_count = 2048;
constexpr std::size_t slots_used_max = slot_count / 2;

struct entry_t {
  const std::type_info* type;
  // The descriptor's own name, which lives as long as the program.
  const std::string* name;
};

// An open-addressing table keyed by the address of the class's type_info,
// only ever added to: a slot goes from empty to its final entry once,
// published with release and read with acquire, so readers take no lock.
struct table_t {
  std::atomic<const entry_t*> slots[slot_count] = {};
  std::mutex add_mutex;
  std::vector<std::unique_ptr<entry_t>> entries;  // under add_mutex

  static std::size_t home(const std::type_info* type) {
    // type_info objects are a few words apart; multiply to spread them.
    const auto bits = reinterpret_cast<std::uintptr_t>(type) >> 3;
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 40) & (slot_count - 1);
  }

  const std::string* find(const std::type_info* type) const {
    for (std::size_t i = home(type);; i = (i + 1) & (slot_count - 1)) {
      const entry_t* e = slots[i].load(std::memory_order_acquire);
      if (e == nullptr) return nullptr;
      if (e->type == type) return e->name;
    }
  }

  void add(const std::type_info* type, const std::string* name) {
    std::lock_guard<std::mutex> lock(add_mutex);
    if (entries.size() >= slots_used_max) return;
    std::size_t i = home(type);
    for (;; i = (i + 1) & (slot_count - 1)) {
      const entry_t* e = slots[i].load(std::memory_order_relaxed);
      if (e == nullptr) break;
      if (e->type == type) return;  // another thread was first
    }
    entries.push_back(std::make_unique<entry_t>(entry_t{type, name}));
    slots[i].store(entries.back().get(), std::memory_order_release);
  }
};

table_t& table() {
  static table_t t;
  return t;
}

// Kept out of line so that a hit saves no registers for it.
[[gnu::noinline]] const std::string& name_and_remember(const google::protobuf::Message& message,
                                                       const std::type_info* type) {
  const google::protobuf::Descriptor* descriptor = message.GetDescriptor();
  // Only a generated class stands for one type: a dynamic message's class
  // serves every type it is built for, so its name is never remembered.
  const google::protobuf::Message* prototype =
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor);
  if (prototype != nullptr && typeid(*prototype) == *type) {
    table().add(type, &descriptor->full_name());
  }
  return descriptor->full_name();
}

}  // namespace

const std::string& full_type_name(const google::protobuf::Message& message) {
  const std::type_info* type = &typeid(message);
  if (const std::string* name = table().find(type)) return *name;
  return name_and_remember(message, type);
}

}  // namespace tapir::pb
