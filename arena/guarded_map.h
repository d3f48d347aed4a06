#pragma once

// A map with its own mutex: every operation holds the mutex for its whole run
// and hands values out as copies. Functions given to for_each/update run
// under the mutex and must not call back into the same table.

#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace tapir::arena {

template <typename K, typename V, typename Compare = std::less<K>>
class guarded_map_t {
 public:
  using map_t = std::map<K, V, Compare>;

  // Adds the pair when the key is absent; an existing entry stays. True when added.
  bool insert(const K& key, V value) {
    std::lock_guard<std::mutex> lock(mutex_);
    return map_.emplace(key, std::move(value)).second;
  }

  // Creates or replaces the entry of key.
  void set(const K& key, V value) {
    std::lock_guard<std::mutex> lock(mutex_);
    map_[key] = std::move(value);
  }

  void erase(const K& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    map_.erase(key);
  }

  bool find(const K& key, V& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    out = it->second;
    return true;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    map_.clear();
  }

  // fn(key, value) for every entry, in map order.
  template <typename F>
  void for_each(F&& fn) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : map_) fn(entry.first, entry.second);
  }

  // fn(value) on the entry of key when present.
  template <typename F>
  bool update(const K& key, F&& fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    fn(it->second);
    return true;
  }

  // Files the entry of from under to, calling fn(value) on it meanwhile,
  // in one hold of the mutex; an entry already under to stays and from's
  // goes. Equal keys leave the entry where it is. False when from is absent.
  template <typename F>
  bool move_key(const K& from, const K& to, F&& fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = map_.find(from);
    if (it == map_.end()) return false;
    fn(it->second);
    // Already under to: the erase below would take the only copy.
    const auto& less = map_.key_comp();
    if (!less(from, to) && !less(to, from)) return true;
    // Filed under to before it leaves from: an insert that fails leaves the
    // entry where it was, never nowhere.
    map_.emplace(to, it->second);
    map_.erase(it);
    return true;
  }

  // The first key, in map order, whose entry satisfies pred(key, value).
  template <typename P>
  bool find_key_if(P&& pred, K& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : map_) {
      if (pred(entry.first, entry.second)) {
        out = entry.first;
        return true;
      }
    }
    return false;
  }

  // Removes the first entry, in map order, that satisfies pred(key, value):
  // the lookup and the removal are one step under the mutex, so no change
  // made between them can be lost. True when an entry was removed.
  template <typename P>
  bool erase_first_if(P&& pred) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = map_.begin(); it != map_.end(); ++it) {
      if (pred(it->first, it->second)) {
        map_.erase(it);
        return true;
      }
    }
    return false;
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return map_.size();
  }

 private:
  mutable std::mutex mutex_;
  map_t map_;
};

}  // namespace tapir::arena
