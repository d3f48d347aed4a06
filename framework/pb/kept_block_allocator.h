#pragma once

#include <cstddef>
#include <new>

namespace tapir::pb {

// The allocator for the blocks in which shared_ptr keeps its reference
// counts (and, from allocate_shared, the object itself): every message and
// every frame gets one, and a malloc and free of it cost a small frame about
// as much as its checksum. Released blocks go on a short list of the
// releasing thread and are taken again by its next allocation of that size;
// a thread that releases more than it allocates gives the rest back to the
// heap. Under the address sanitizer every block comes from the heap, so that
// a use after release is still reported.
template <typename T>
struct kept_block_allocator_t {
  using value_type = T;

  kept_block_allocator_t() = default;
  template <typename U>
  kept_block_allocator_t(const kept_block_allocator_t<U>&) noexcept {}

  T* allocate(std::size_t n);
  void deallocate(T* p, std::size_t n) noexcept;
};

template <typename T, typename U>
bool operator==(const kept_block_allocator_t<T>&, const kept_block_allocator_t<U>&) {
  return true;
}
template <typename T, typename U>
bool operator!=(const kept_block_allocator_t<T>&, const kept_block_allocator_t<U>&) {
  return false;
}

namespace kept_blocks {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool enabled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool enabled = false;
#else
constexpr bool enabled = true;
#endif
#else
constexpr bool enabled = true;
#endif

// Blocks kept per thread and size.
constexpr unsigned kept_max = 64;

// Released blocks of one size, linked through their first word. Trivially
// destructible, so it stays usable while the thread's other thread_local
// objects are destroyed (one of them may release a message).
struct list_t {
  void* head;
  unsigned count;
  bool armed;   // the closer is registered for this thread
  bool closed;  // the thread is ending: blocks go back to the heap
};

template <std::size_t Size>
list_t& list() {
  thread_local list_t l = {nullptr, 0, false, false};
  return l;
}

// At the thread's end, hands the kept blocks back to the heap.
template <std::size_t Size>
struct closer_t {
  ~closer_t() {
    list_t& l = list<Size>();
    while (l.head != nullptr) {
      void* next = *static_cast<void**>(l.head);
      ::operator delete(l.head);
      l.head = next;
    }
    l.count = 0;
    l.closed = true;
  }
};

template <std::size_t Size>
void arm(list_t& l) {
  thread_local closer_t<Size> closer;
  (void)closer;
  l.armed = true;
}

}  // namespace kept_blocks

template <typename T>
T* kept_block_allocator_t<T>::allocate(std::size_t n) {
  static_assert(sizeof(T) >= sizeof(void*), "a kept block links through its first word");
  kept_blocks::list_t& l = kept_blocks::list<sizeof(T)>();
  if (kept_blocks::enabled && n == 1 && l.head != nullptr) {
    void* block = l.head;
    l.head = *static_cast<void**>(block);
    --l.count;
    return static_cast<T*>(block);
  }
  return static_cast<T*>(::operator new(n * sizeof(T)));
}

template <typename T>
void kept_block_allocator_t<T>::deallocate(T* p, std::size_t n) noexcept {
  kept_blocks::list_t& l = kept_blocks::list<sizeof(T)>();
  if (kept_blocks::enabled && n == 1 && l.count < kept_blocks::kept_max && !l.closed) {
    if (!l.armed) kept_blocks::arm<sizeof(T)>(l);
    *reinterpret_cast<void**>(p) = l.head;
    l.head = p;
    ++l.count;
    return;
  }
  ::operator delete(p);
}

}  // namespace tapir::pb
