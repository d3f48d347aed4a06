#include "framework/pb/share_message.h"

#include <cstddef>
#include <new>

#include <google/protobuf/message.h>

#if defined(__SANITIZE_ADDRESS__)
#define TAPIR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAPIR_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef TAPIR_ADDRESS_SANITIZER
#define TAPIR_ADDRESS_SANITIZER 0
#endif

namespace tapir::pb {

namespace {

// Blocks kept per thread; a thread that releases more messages than it
// creates (a worker fed by an I/O thread) gives the rest back to the heap.
constexpr unsigned kept_max = 64;

// Released blocks of one size, linked through their first word. Trivially
// destructible, so it stays usable while the thread's other thread_local
// objects are destroyed (one of them may release a message).
struct free_list_t {
  void* head;
  unsigned count;
  bool armed;   // the closer below is registered for this thread
  bool closed;  // the thread is ending: blocks go back to the heap
};

template <std::size_t Size>
free_list_t& free_list() {
  thread_local free_list_t list = {nullptr, 0, false, false};
  return list;
}

// At the thread's end, hands the kept blocks back to the heap.
template <std::size_t Size>
struct closer_t {
  ~closer_t() {
    free_list_t& list = free_list<Size>();
    while (list.head != nullptr) {
      void* next = *static_cast<void**>(list.head);
      ::operator delete(list.head);
      list.head = next;
    }
    list.count = 0;
    list.closed = true;
  }
};

template <std::size_t Size>
void arm(free_list_t& list) {
  thread_local closer_t<Size> closer;
  (void)closer;
  list.armed = true;
}

// The allocator shared_ptr uses for its block: one block at a time, from
// the list when it has one.
template <typename T>
struct block_allocator_t {
  using value_type = T;

  block_allocator_t() = default;
  template <typename U>
  block_allocator_t(const block_allocator_t<U>&) noexcept {}

  // Instantiated only for shared_ptr's block type.
  static_assert(sizeof(T) >= sizeof(void*) || sizeof(T) == 1, "a kept block links through it");

  T* allocate(std::size_t n) {
    free_list_t& list = free_list<sizeof(T)>();
    if (n == 1 && list.head != nullptr) {
      void* block = list.head;
      list.head = *static_cast<void**>(block);
      --list.count;
      return static_cast<T*>(block);
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }

  void deallocate(T* p, std::size_t n) noexcept {
    free_list_t& list = free_list<sizeof(T)>();
    if (n == 1 && list.count < kept_max && !list.closed) {
      if (!list.armed) arm<sizeof(T)>(list);
      *reinterpret_cast<void**>(p) = list.head;
      list.head = p;
      ++list.count;
      return;
    }
    ::operator delete(p);
  }
};

template <typename T, typename U>
bool operator==(const block_allocator_t<T>&, const block_allocator_t<U>&) {
  return true;
}
template <typename T, typename U>
bool operator!=(const block_allocator_t<T>&, const block_allocator_t<U>&) {
  return false;
}

}  // namespace

message_ptr_t share_message(google::protobuf::Message* message) {
#if TAPIR_ADDRESS_SANITIZER
  // Kept blocks would hide a use after release from the address sanitizer.
  return message_ptr_t(message);
#else
  // shared_ptr deletes the message itself if it cannot get a block.
  return message_ptr_t(message, std::default_delete<google::protobuf::Message>(),
                       block_allocator_t<char>());
#endif
}

}  // namespace tapir::pb
